// The kadrix program: freeze the desktop, let the user drag a rectangle, upload it.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "app/Unit1.h"
#include "config/store.h"
#include "platform/instance.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "proxy/proxy.h"

namespace {

// How long the end of the run waits for a cancelled upload's worker before the
// process ends without it.
constexpr std::chrono::milliseconds kUploadGrace{2000};

// One line on standard error: the reason the program could not run.
void SayWhy(const char* reason) {
  std::string line = reason;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "kadrix: %s\n", line.c_str());
}

int Run(int argc, char** argv) {
  // A second capture while one runs (the key pressed twice) ends here, silently.
  if (!kadrix::TakeSingleInstanceLock()) return 0;
  std::unique_ptr<kadrix::Application> application = kadrix::MakeApplication(argc, argv);
  std::unique_ptr<kadrix::SettingsStore> store = kadrix::MakeSystemSettingsStore();
  std::unique_ptr<kadrix::ProxyDiscovery> proxyDiscovery = kadrix::MakeSystemProxyDiscovery();
  std::unique_ptr<kadrix::Network> network = kadrix::MakeSystemNetwork(30);
  kadrix::TForm1 form(application->GetDesktop(), *store, *proxyDiscovery, *network);
  const int code = application->Run(form);
  if (!form.WaitForUpload(kUploadGrace)) {
    // A worker stuck where no cancel reaches (proxy discovery, say) must not keep the
    // process: the settings are written, nothing else is worth waiting for.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    SayWhy("out of memory");
  } catch (const std::exception& e) {
    SayWhy(e.what());
  } catch (...) {
    SayWhy("unknown error");
  }
  return 1;
}
