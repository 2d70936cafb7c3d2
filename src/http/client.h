// Our HTTP/1.0 client: one multipart POST with redirects, server challenges and an
// optional proxy, exactly as the upload server expects it on the wire.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/auth/auth.h"
#include "platform/socket.h"

namespace kadrix::http {

// The exchange could not be carried out (bad URL, no TLS, connection failed, no status
// line, a chunked body cut short). What() never holds a password.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TProxyParams {
  std::u16string ProxyServer;   // empty: connect directly
  int32_t ProxyPort = 0;        // the low 16 bits are used; 0 fails the connection
  bool BasicAuthentication = false;
  std::u16string ProxyUsername;
  std::u16string ProxyPassword;
};

// The request body, sent as head + content + tail without joining them.
struct RequestBody {
  std::string ContentType;            // the Content-Type header value
  std::string Head;
  std::span<const uint8_t> Content;   // not owned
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

class HttpClient {
 public:
  explicit HttpClient(Network& network) : network_(network) {}

  TProxyParams ProxyParams;
  AuthorizationHandler OnAuthorization;
  int RedirectMaximum = 15;
  int MaxAuthRetries = 3;

  // Posts `body` to `url` (UTF-16, backslashes taken as slashes) and returns the
  // final reply whatever its status; only a 200's body is kept, and only up to
  // 1 MiB. Throws HttpError or SocketError when no reply could be obtained.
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
