/*
 * Does the byte and text work that the schemes share. Hashing, HMAC and random bytes go through
 * one table of libgcrypt functions, which Lib() fills and initialises on the first call and then
 * keeps for the process. The base64, hex, UTF-16LE and case helpers are plain loops that need no
 * library. A challenge is read by passing the result of AfterScheme to ParseAuthParams, and
 * NtOwfV2 combines several of the helpers into the NTLMv2 key.
 */
#include "http/auth/auth_util.h"

#include <gcrypt.h>

#include <stdexcept>

#ifndef _WIN32
#include "platform/posix/system_library.h"
#endif

namespace kadrix::http::authdetail {

namespace {

// The few libgcrypt calls the schemes make. On Linux the library is opened on the
// first use: most runs never authenticate, and the program starts quicker without it.
// The Windows build has it linked in.
struct Gcrypt {
  // The member order matters: the Windows Open() fills the struct by position. decltype takes each
  // signature from gcrypt.h, so the pointers keep to the header's declarations.
  decltype(&gcry_check_version) check_version;
  decltype(&gcry_control) control;
  decltype(&gcry_md_get_algo_dlen) md_get_algo_dlen;
  decltype(&gcry_md_open) md_open;
  decltype(&gcry_md_setkey) md_setkey;
  decltype(&gcry_md_write) md_write;
  decltype(&gcry_md_read) md_read;
  decltype(&gcry_md_close) md_close;
  decltype(&gcry_randomize) randomize;
};

#ifdef _WIN32
Gcrypt Open() {
  return {&gcry_check_version, &gcry_control,   &gcry_md_get_algo_dlen,
          &gcry_md_open,       &gcry_md_setkey, &gcry_md_write,
          &gcry_md_read,       &gcry_md_close,  &gcry_randomize};
}
#else
Gcrypt Open() {
  // The same library libsecret uses; opening it twice hands back the one copy.
  const SystemLibrary lib("libgcrypt.so.20", "libgcrypt");
  Gcrypt g{};
  lib.Bind("gcry_check_version", g.check_version);
  lib.Bind("gcry_control", g.control);
  lib.Bind("gcry_md_get_algo_dlen", g.md_get_algo_dlen);
  lib.Bind("gcry_md_open", g.md_open);
  lib.Bind("gcry_md_setkey", g.md_setkey);
  lib.Bind("gcry_md_write", g.md_write);
  lib.Bind("gcry_md_read", g.md_read);
  lib.Bind("gcry_md_close", g.md_close);
  lib.Bind("gcry_randomize", g.randomize);
  return g;
}
#endif

// The library, initialised. Another library of the process (libsecret) may have
// initialised it already.
const Gcrypt& Lib() {
  // A function-local static is initialised once, even when several threads arrive together. If the
  // lambda throws, the static stays unset and the next call tries again.
  static const Gcrypt lib = [] {
    Gcrypt g = Open();
    if (!g.control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      // gcry_check_version also initialises the library, so it has to run before
      // INITIALIZATION_FINISHED is set. It returns null when the loaded library is older than the
      // header this was built with.
      if (!g.check_version(GCRYPT_VERSION)) throw std::runtime_error("libgcrypt is too old");
      g.control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    return g;
  }();
  return lib;
}

}  // namespace

namespace {

int Algo(Hash hash) {
  switch (hash) {
    case Hash::Md4:
      return GCRY_MD_MD4;
    case Hash::Md5:
      return GCRY_MD_MD5;
    case Hash::Sha256:
      return GCRY_MD_SHA256;
    case Hash::Sha512_256:
      return GCRY_MD_SHA512_256;
  }
  // Reached only for a value outside the enum. The digest length of GCRY_MD_NONE is 0, which makes
  // Digest throw.
  return GCRY_MD_NONE;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

Bytes Digest(Hash hash, const void* data, size_t size) {
  const Gcrypt& g = Lib();
  const int algo = Algo(hash);
  // The length is 0 for an algorithm the library does not know, so the size of the buffer doubles
  // as the availability test.
  Bytes out(g.md_get_algo_dlen(algo));
  if (out.empty()) throw std::runtime_error("hash algorithm not available");
  gcry_md_hd_t h;
  if (g.md_open(&h, algo, 0) != 0) throw std::runtime_error("hash algorithm not available");
  g.md_write(h, data, size);
  // The pointer refers to memory owned by the handle, so the bytes are copied out before md_close.
  const unsigned char* d = g.md_read(h, algo);
  out.assign(d, d + out.size());
  g.md_close(h);
  return out;
}

Bytes HmacMd5(const Bytes& key, const Bytes& data) {
  const Gcrypt& g = Lib();
  gcry_md_hd_t h;
  if (g.md_open(&h, GCRY_MD_MD5, GCRY_MD_FLAG_HMAC) != 0)
    throw std::runtime_error("HMAC-MD5 not available");
  // The key must be set before any data is written. The handle is closed by hand on this path
  // because nothing else would release it before the throw.
  if (g.md_setkey(h, key.data(), key.size()) != 0) {
    g.md_close(h);
    throw std::runtime_error("HMAC-MD5 key refused");
  }
  g.md_write(h, data.data(), data.size());
  const unsigned char* d = g.md_read(h, GCRY_MD_MD5);
  // An MD5 result is 16 bytes, with or without HMAC.
  Bytes out(d, d + 16);
  g.md_close(h);
  return out;
}

Bytes RandomBytes(size_t count) {
  const Gcrypt& g = Lib();
  Bytes out(count);
  if (count) g.randomize(out.data(), count, GCRY_STRONG_RANDOM);
  return out;
}

std::string Base64Encode(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out;
  // Four characters for every started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  // One byte left over fills two characters, the second padded with zero bits: 0x4D becomes 19 and
  // 16, so "TQ==".
  if (size - i == 1) {
    const uint32_t v = p[i] << 16;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    const uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<Bytes> Base64Decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single leftover character carries 6 bits, too few for a byte, so no valid encoding has that
  // length.
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      return std::nullopt;
    // acc holds the bits not yet written out and bits counts them. For "TQ" it reaches 19 * 64 +
    // 16 = 1232 with 12 bits; 1232 >> 4 gives 0x4D, and the 4 bits left at the end are dropped
    // unchecked.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

// Two digits for each byte, leading zero included (0x0A gives "0a"). Digest hashes this text
// again, so the lower case is part of the result.
std::string HexLower(const Bytes& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Works unit by unit: a surrogate pair stays two units, and neither a byte order mark nor a NUL is
// added.
Bytes Utf16Le(std::u16string_view text) {
  Bytes out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

std::u16string UpperCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    // The ranges map by a fixed distance, for example U+0436 to U+0416 and U+0451 to U+0401.
    // U+00F7 is the division sign, not a letter, and U+00FF is left alone because its capital lies
    // outside Latin-1. Other characters pass through unchanged.
    if (c >= u'a' && c <= u'z')
      c -= 0x20;
    else if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
      c -= 0x20;  // Latin-1
    else if (c >= 0x430 && c <= 0x44F)
      c -= 0x20;  // а..я
    else if (c >= 0x450 && c <= 0x45F)
      c -= 0x50;  // ѐ..џ
  }
  return out;
}

// Folds ASCII letters only, so the result does not depend on the locale.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::string_view AfterScheme(std::string_view header) {
  size_t i = 0;
  while (i < header.size() && IsSpace(header[i])) ++i;
  while (i < header.size() && !IsSpace(header[i])) ++i;
  while (i < header.size() && IsSpace(header[i])) ++i;
  // The result is a view into `header`, so it is valid only as long as that text. It is empty when
  // nothing follows the scheme word.
  return header.substr(i);
}

// Each pass of the outer loop reads one parameter. Order and duplicates are kept, and commas
// inside quotes do not split: `Realm="a, b", nonce=x` gives realm "a, b" and nonce "x".
std::vector<std::pair<std::string, std::string>> ParseAuthParams(std::string_view s) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    while (i < n && (IsSpace(s[i]) || s[i] == ',')) ++i;
    // The name: up to '=', a comma or a space.
    std::string name;
    while (i < n && s[i] != '=' && s[i] != ',' && !IsSpace(s[i])) {
      char c = s[i++];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      name += c;
    }
    while (i < n && IsSpace(s[i])) ++i;
    if (i >= n || s[i] != '=') {
      // A bare word (or a stray '"'): skip to the next comma.
      while (i < n && s[i] != ',') {
        if (s[i] == '"') {  // do not split inside a quoted string
          ++i;
          while (i < n && s[i] != '"') i += (s[i] == '\\') ? 2 : 1;
        }
        if (i < n) ++i;
      }
      continue;
    }
    ++i;  // '='
    while (i < n && IsSpace(s[i])) ++i;
    std::string value;
    if (i < n && s[i] == '"') {
      ++i;
      while (i < n && s[i] != '"') {
        // Drops the backslash and takes the next character literally, so an escaped quote does not
        // end the value. A backslash at the very end of the text is kept as itself.
        if (s[i] == '\\' && i + 1 < n) ++i;
        value += s[i++];
      }
      // Without a closing quote the value runs to the end of the text and is still kept.
      if (i < n) ++i;  // closing quote
      // Anything up to the next comma is not part of the value.
      while (i < n && s[i] != ',') ++i;
    } else {
      while (i < n && s[i] != ',' && !IsSpace(s[i])) value += s[i++];
      while (i < n && s[i] != ',') ++i;
    }
    if (!name.empty()) out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

Bytes NtOwfV2(std::u16string_view user, std::u16string_view password, std::u16string_view domain) {
  const Bytes pw = Utf16Le(password);
  const Bytes ntHash = Digest(Hash::Md4, pw);
  // Only the user is upper-cased. The domain goes in as given, so its spelling here has to agree
  // with the one sent in the message.
  const Bytes who = Utf16Le(UpperCase(user) + std::u16string(domain));
  return HmacMd5(ntHash, who);
}

// One mutable instance for the process. The schemes look at it whenever they need such a value,
// not when they are created.
FixedValues& Fixed() {
  static FixedValues values;
  return values;
}

}  // namespace kadrix::http::authdetail
