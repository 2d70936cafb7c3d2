// kadrix-proxy URL: prints the proxies that libproxy finds for URL, one a line, best
// first, as libproxy writes them ("http://host:port", "direct://", ...). Exit status 0
// when it found an answer, 1 otherwise.
//
// Kadrix asks this helper in a short-lived process instead of loading libproxy itself:
// libproxy's PAC runner (JavaScriptCore) crashes the process that unloads it, and a
// slow discovery (WPAD, an unreachable script) must not hang the program.
#include <proxy.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kadrix-proxy URL\n");
    return 2;
  }
  pxProxyFactory* factory = px_proxy_factory_new();
  if (!factory) return 1;
  char** proxies = px_proxy_factory_get_proxies(factory, argv[1]);
  std::string answer;
  for (size_t i = 0; proxies && proxies[i]; ++i) {
    answer += proxies[i];
    answer += '\n';
  }
  bool written = !answer.empty() && std::fwrite(answer.data(), 1, answer.size(), stdout) ==
                                        answer.size() && std::fflush(stdout) == 0;
  // No clean-up: unloading the PAC runner is what crashes; the process ends here.
  _exit(written ? 0 : 1);
}
