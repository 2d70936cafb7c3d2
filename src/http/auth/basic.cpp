// Basic (RFC 7617): base64 of UTF-8 "user:password", sent again for every challenge.
#include "http/auth/auth_util.h"

namespace kadrix::http::authdetail {
namespace {

class BasicAuthentication final : public Authentication {
 public:
  const char* Scheme() const override { return "Basic"; }
  // Every Basic challenge can be answered; a repeated one means refused credentials,
  // and the exchange bounds how often it answers.
  bool Challenge(std::string_view) override { return true; }
  bool NeedsCredentials() const override { return true; }
  std::string Authorization(std::string_view, std::string_view) override {
    return BasicCredentials(Username, Password);
  }
};

}  // namespace

std::unique_ptr<Authentication> MakeBasic() {
  return std::make_unique<BasicAuthentication>();
}

}  // namespace kadrix::http::authdetail
