// A stand-in for the authentication schemes while they are not in the tree: Basic
// only, enough for the exchange's tests. Linked only when src/http/auth has no
// sources.
#include <memory>
#include <string>

#include "http/auth/auth.h"
#include "platform/text.h"

namespace kadrix::http {
namespace {

std::string Base64(const std::string& in) {
  static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  if (i + 1 == in.size()) {
    unsigned v = uint8_t(in[i]) << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

class StandInBasic : public Authentication {
 public:
  const char* Scheme() const override { return "Basic"; }
  bool Challenge(std::string_view) override { return !answered_; }
  bool NeedsCredentials() const override { return true; }
  std::string Authorization(std::string_view, std::string_view) override {
    answered_ = true;
    return BasicCredentials(Username, Password);
  }

 private:
  bool answered_ = false;
};

}  // namespace

std::unique_ptr<Authentication> MakeAuthentication(std::string_view challenge) {
  std::string_view word = challenge.substr(0, challenge.find(' '));
  if (word.size() == 5 && (word[0] | 0x20) == 'b' && (word[1] | 0x20) == 'a' && (word[2] | 0x20) == 's' &&
      (word[3] | 0x20) == 'i' && (word[4] | 0x20) == 'c')
    return std::make_unique<StandInBasic>();
  return nullptr;
}

std::string BasicCredentials(std::u16string_view user, std::u16string_view password) {
  return "Basic " + Base64(Utf16ToUtf8(user) + ":" + Utf16ToUtf8(password));
}

}  // namespace kadrix::http
