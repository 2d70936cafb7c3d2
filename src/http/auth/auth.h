// HTTP authentication schemes. Each scheme is one small file behind this interface;
// the exchange knows nothing of their details.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kadrix::http {

// The state of one scheme for one post: the credentials and what the server said.
class Authentication {
 public:
  virtual ~Authentication() = default;

  std::u16string Username;
  std::u16string Password;

  // "Basic", "Digest" or "NTLM".
  virtual const char* Scheme() const = 0;

  // Takes a challenge of this scheme: a WWW-Authenticate header value, e.g.
  // `Digest realm="x", nonce="..."` or `NTLM <base64 type-2>`. Returns false when the
  // challenge cannot be answered (malformed, unsupported algorithm, or a repeated
  // challenge that means the credentials were refused and another try cannot help).
  virtual bool Challenge(std::string_view header) = 0;

  // True when the scheme needs the user's credentials before it can answer (raise
  // OnAuthorization). NTLM's second leg and Digest's stale nonce do not.
  virtual bool NeedsCredentials() const = 0;

  // The Authorization header value for the next request: `method` and `uri` as on
  // the request line, body for schemes that hash it. Throws std::runtime_error when
  // the answer cannot be made.
  virtual std::string Authorization(std::string_view method, std::string_view uri) = 0;

  // Whether the scheme needs the same connection kept for its next leg (NTLM).
  virtual bool ConnectionBound() const { return false; }
};

// The scheme object for the first word of a WWW-Authenticate value (compared
// without regard to case), or nullptr when the scheme is not supported.
std::unique_ptr<Authentication> MakeAuthentication(std::string_view challenge);

// Basic credentials, "Basic " + base64(UTF-8 user ":" password): also what a proxy is
// sent in Proxy-Authorization.
std::string BasicCredentials(std::u16string_view user, std::u16string_view password);

}  // namespace kadrix::http
