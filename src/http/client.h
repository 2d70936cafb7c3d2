// Our HTTP/1.0 client: one multipart POST with redirects, server challenges and an
// optional proxy, exactly as the upload server expects it on the wire.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/auth/auth.h"
#include "http/tls.h"
#include "http/url.h"
#include "platform/socket.h"

namespace kadrix::http {

// The exchange could not be carried out (bad URL, connection failed, no status line, a
// chunked body cut short). What() never holds a password.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TProxyParams {
  std::u16string ProxyServer;  // empty: connect directly
  int32_t ProxyPort = 0;       // the low 16 bits are used; 0 fails the connection
  bool BasicAuthentication = false;
  std::u16string ProxyUsername;
  std::u16string ProxyPassword;
};

// One way to the server: through the HTTP proxy Host:Port, or directly (Host empty).
struct ProxyRoute {
  std::string Host;
  uint16_t Port = 0;
  bool operator==(const ProxyRoute&) const = default;
};

// The ways to reach `url`, in the order to try them; none: no way is usable.
using ProxyChooser = std::function<std::vector<ProxyRoute>(const Url& url)>;

// The request body, sent as head + content + tail without joining them.
struct RequestBody {
  std::string ContentType;  // the Content-Type header value
  std::string Head;
  std::span<const uint8_t> Content;  // not owned
  std::string Tail;
  size_t Size() const { return Head.size() + Content.size() + Tail.size(); }
};

struct Reply {
  int StatusCode = 0;
  std::string StatusLine;       // as received, without its line end
  std::vector<uint8_t> Body;    // the body of the final reply when it is a 200, else empty
  bool BodyTooLarge = false;    // the final body passed 1 MiB (kMaxBodyBytes): Body is empty
};

// Answers a challenge: called with the scheme's object; set Handled to supply its
// Username and Password.
using AuthorizationHandler = std::function<void(Authentication& auth, bool& Handled)>;

// Told as a request goes out: `sent` of its `total` bytes (head and body) have reached
// the server, as far as the connection can tell: acknowledged by the peer where the
// system says so (Connection::FollowAcknowledgements), else handed to the connection.
using ProgressHandler = std::function<void(uint64_t sent, uint64_t total)>;

// Puts TLS over an open connection to `host` (the server or a tunnel to it); StartTls
// by default, a fake in tests.
using TlsLayer = std::function<std::unique_ptr<Connection>(std::unique_ptr<Connection>,
                                                           const std::string& host)>;

class HttpClient {
 public:
  explicit HttpClient(Network& network) : network_(network) {}

  TProxyParams ProxyParams;
  // When set, asked for the URL of every request (the first and each redirect's), in
  // place of ProxyParams, which is then not used at all (no proxy credentials). The
  // routes are tried in order: when connecting fails (refused, unreachable, the
  // connect bound reached), the next one; a route that failed so is tried last for
  // the rest of the post. Nothing else moves on to another route: a proxy that
  // answers, whatever it answers, carries the request, and the challenges and
  // redirects that follow go the same way where their routes allow it. No route:
  // the post fails with HttpError before connecting.
  ProxyChooser ChooseProxy;
  AuthorizationHandler OnAuthorization;
  int RedirectMaximum = 15;
  int MaxAuthRetries = 3;
  TlsLayer Tls = StartTls;
  // Called on the posting thread after each piece of a request is sent (the picture
  // goes in pieces of kProgressPiece bytes, from its own buffer) and, where the
  // connection tells acknowledgements, as they come, also while the reply is awaited;
  // from 0 again for every request of the post (after a redirect or an answered
  // challenge), never backwards within one. Keep it cheap: it runs between the sends.
  ProgressHandler OnProgress;
  static constexpr size_t kProgressPiece = 64 * 1024;

  // Posts `body` to `url` (UTF-16, backslashes taken as slashes) and returns the
  // final reply whatever its status; only a 200's body is kept, and only up to
  // 1 MiB. An https address (any letter case) goes over TLS, directly or through a
  // CONNECT tunnel of the proxy; the proxy's refusal of the tunnel (a 407, say) is the
  // final reply. Throws HttpError or SocketError when no reply could be obtained, also
  // when the server's certificate is refused.
  Reply Post(const std::u16string& url, const RequestBody& body);

 private:
  Network& network_;
};

// The multipart form with one file part: field "pic", file "sshot.png", type
// "image/png", the boundary "--------" + mmddyyhhnnsszzz of the local time now.
RequestBody MakeScreenshotForm(std::span<const uint8_t> png);
// The same with a given boundary (for tests).
RequestBody MakeScreenshotForm(std::span<const uint8_t> png, const std::string& boundary);

}  // namespace kadrix::http
