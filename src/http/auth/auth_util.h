// Helpers shared by the authentication schemes: hashes, HMAC and random bytes from
// libgcrypt, base64, hex, UTF-16LE, and the parameters of a challenge. Internal to
// src/http/auth and its tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/auth/auth.h"

namespace kadrix::http::authdetail {

using Bytes = std::vector<uint8_t>;

enum class Hash { Md4, Md5, Sha256, Sha512_256 };

// The hashes, HMAC and random bytes below come from libgcrypt, opened and initialised
// on first use (thread-safe); they throw std::runtime_error when it cannot be had.
Bytes Digest(Hash hash, const void* data, size_t size);
inline Bytes Digest(Hash hash, std::string_view text) {
  return Digest(hash, text.data(), text.size());
}
inline Bytes Digest(Hash hash, const Bytes& data) {
  return Digest(hash, data.data(), data.size());
}
Bytes HmacMd5(const Bytes& key, const Bytes& data);
// Strong random bytes.
Bytes RandomBytes(size_t count);

std::string Base64Encode(const void* data, size_t size);
inline std::string Base64Encode(std::string_view text) {
  return Base64Encode(text.data(), text.size());
}
// Decodes standard base64 (padding optional, no whitespace inside); nullopt when the
// text is not base64.
std::optional<Bytes> Base64Decode(std::string_view text);
std::string HexLower(const Bytes& bytes);

// UTF-16LE bytes of a UTF-16 text.
Bytes Utf16Le(std::u16string_view text);
// Upper case as the NTLM hashes want it: ASCII, Latin-1 and Cyrillic letters.
std::u16string UpperCase(std::u16string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);

// The parameters of a challenge after its scheme word: `name=token` or
// `name="quoted \" string"`, separated by commas, names in lower case. Never fails:
// what cannot be read is skipped.
std::vector<std::pair<std::string, std::string>> ParseAuthParams(std::string_view text);
// The text after the scheme word of a challenge (leading spaces removed).
std::string_view AfterScheme(std::string_view header);

// NTLMv2 one-way function: HMAC-MD5(MD4(UTF-16LE password), UTF-16LE(UPPER(user) + domain)).
Bytes NtOwfV2(std::u16string_view user, std::u16string_view password, std::u16string_view domain);

std::unique_ptr<Authentication> MakeBasic();
std::unique_ptr<Authentication> MakeDigest();
std::unique_ptr<Authentication> MakeNtlm();

// Values that tests fix to reproduce published examples: the Digest cnonce, the NTLM
// client challenge and the NTLM time (FILETIME: 100 ns since 1601). Empty means random
// or now.
struct FixedValues {
  std::optional<std::string> cnonce;
  std::optional<Bytes> clientChallenge;
  std::optional<uint64_t> fileTime;
};
FixedValues& Fixed();

}  // namespace kadrix::http::authdetail
