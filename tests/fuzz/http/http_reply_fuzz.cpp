// Feeds arbitrary server bytes through the scripted network into a post. The
// input's first byte picks the read size, whether a proxy is used and whether the
// address is https (TLS in name only, so that the proxy's answers to CONNECT and
// the tunnel's replies are what is fuzzed); the rest is
// cut at 0xFF bytes into the replies of successive requests, a segment whose first
// byte is odd closing its connection. The post must end with a reply or with
// HttpError/SocketError, send a bounded number of requests, and never leak a
// password: neither appears in clear in an error text or in a request, unless the
// server's own bytes hold it (a Digest header rightly echoes the server's nonce and
// realm, whatever they hold, with their quoted-string escapes resolved).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fakes/fake_network.h"
#include "http/client.h"

using namespace kadrix;

namespace {

constexpr std::string_view kServerPassword = "s3cret-pw";
constexpr std::string_view kProxyPassword = "pr0xy-secret";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view input = rest;
  // The server's bytes as a quoted string reads them ("sec\ret" is "secret").
  std::string unescaped;
  for (size_t i = 0; i < input.size(); ++i)
    unescaped += input[i] == '\\' && i + 1 < input.size() ? input[++i] : input[i];
  // Whether `text` shows a password that the server did not send itself.
  const auto leaks = [&](std::string_view text) {
    for (std::string_view password : {kServerPassword, kProxyPassword})
      if (text.find(password) != std::string_view::npos &&
          input.find(password) == std::string_view::npos &&
          unescaped.find(password) == std::string::npos)
        return true;
    return false;
  };

  testing::FakeNetwork net;
  net.MaxPiece = (flags & 7) == 0 ? SIZE_MAX : (flags & 7);
  while (true) {
    size_t cut = rest.find('\xff');
    std::string_view segment = rest.substr(0, cut);
    bool close = !segment.empty() && (segment[0] & 1);
    if (close)
      net.ReplyAndClose(std::string(segment.substr(1)));
    else
      net.Reply(std::string(segment));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }

  http::HttpClient client(net);
  if (flags & 8) {
    client.ProxyParams.ProxyServer = u"proxy.lan";
    client.ProxyParams.ProxyPort = 3128;
    client.ProxyParams.BasicAuthentication = true;
    client.ProxyParams.ProxyUsername = u"user";
    client.ProxyParams.ProxyPassword.assign(kProxyPassword.begin(), kProxyPassword.end());
  }
  const bool https = flags & 32;
  client.Tls = [](std::unique_ptr<Connection> transport, const std::string&) { return transport; };
  client.OnAuthorization = [&](http::Authentication& auth, bool& handled) {
    if (flags & 16) return;
    auth.Username = u"user";
    auth.Password.assign(kServerPassword.begin(), kServerPassword.end());
    handled = true;
  };

  static const uint8_t png[] = {0x89, 'P', 'N', 'G'};
  const http::RequestBody form = http::MakeScreenshotForm(png, "--------121409153012345");
  std::string failure;
  try {
    http::Reply reply =
        client.Post(https ? u"https://up.example/load.php" : u"http://up.example/load.php", form);
    if (reply.StatusLine.find('\n') != std::string::npos) std::abort();
  } catch (const http::HttpError& e) {
    failure = e.what();
  } catch (const SocketError& e) {
    failure = e.what();
  }
  if (leaks(failure)) std::abort();
  // 15 redirect legs of at most 4 requests each, each possibly sent twice when a
  // kept connection turns out closed.
  if (net.Requests.size() > 120) std::abort();
  for (const std::string& r : net.Requests) {
    const std::string head = r.substr(0, r.find("\r\n\r\n") + 2);
    // Redirects choose the request line and Host; every other line is ours.
    size_t hostAt = head.find("\r\nHost: ");
    if (hostAt == std::string::npos) std::abort();
    size_t hostEnd = head.find("\r\n", hostAt + 2);
    const std::string host = head.substr(hostAt + 8, hostEnd - hostAt - 8);
    std::string ours = head.substr(head.find("\r\n"));
    ours.erase(hostAt - head.find("\r\n"), hostEnd - hostAt);
    if (leaks(ours)) std::abort();
    // Credentials for up.example go nowhere else.
    if (host != "up.example" && head.find("\r\nAuthorization:") != std::string::npos) std::abort();
  }
  return 0;
}
