/*
 * Turns the first word of a challenge into the matching scheme object, and builds the Basic
 * credentials string for callers that hold no such object.
 */
#include "http/auth/auth.h"

#include "http/auth/auth_util.h"
#include "platform/text.h"

namespace kadrix::http {

std::unique_ptr<Authentication> MakeAuthentication(std::string_view challenge) {
  size_t i = 0;
  while (i < challenge.size() && (challenge[i] == ' ' || challenge[i] == '\t')) ++i;
  size_t end = i;
  // A comma ends the word too, so "Basic, Digest" selects Basic. An empty challenge gives an empty
  // word, which matches no scheme and yields nullptr.
  while (end < challenge.size() && challenge[end] != ' ' && challenge[end] != '\t' &&
         challenge[end] != ',')
    ++end;
  const std::string_view scheme = challenge.substr(i, end - i);
  if (authdetail::EqualsNoCase(scheme, "Basic")) return authdetail::MakeBasic();
  if (authdetail::EqualsNoCase(scheme, "Digest")) return authdetail::MakeDigest();
  if (authdetail::EqualsNoCase(scheme, "NTLM")) return authdetail::MakeNtlm();
  return nullptr;
}

std::string BasicCredentials(std::u16string_view user, std::u16string_view password) {
  std::string plain = Utf16ToUtf8(user);
  plain += ':';
  plain += Utf16ToUtf8(password);
  std::string out = "Basic " + authdetail::Base64Encode(plain);
  plain.assign(plain.size(), '\0');  // do not leave the password lying around
  return out;
}

}  // namespace kadrix::http
