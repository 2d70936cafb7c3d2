// Feeds arbitrary UTF-16 texts to StrToInt and SplitProxyText and checks them against
// a plain reference built on strtoull.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/proxytext.h"
#include "platform/text.h"

namespace {

using kadrix::EConvertError;

// The integer that `text` stands for, or nothing.
std::optional<int32_t> Reference(const std::u16string& text) {
  std::string ascii;
  for (char16_t c : text) {
    if (c == 0 || c > 0x7F) return std::nullopt;
    ascii.push_back(static_cast<char>(c));
  }
  size_t i = ascii.find_first_not_of(' ');
  if (i == std::string::npos) return std::nullopt;
  bool negative = false;
  if (ascii[i] == '+' || ascii[i] == '-') negative = ascii[i++] == '-';
  int base = 10;
  if (ascii.compare(i, 1, "$") == 0 || ascii.compare(i, 1, "x") == 0 ||
      ascii.compare(i, 1, "X") == 0) {
    base = 16;
    i += 1;
  } else if (ascii.compare(i, 2, "0x") == 0 || ascii.compare(i, 2, "0X") == 0) {
    base = 16;
    i += 2;
  }
  std::string digits = ascii.substr(i);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    bool ok =
        base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
    if (!ok) return std::nullopt;
  }
  errno = 0;
  unsigned long long v = std::strtoull(digits.c_str(), nullptr, base);
  if (errno == ERANGE) return std::nullopt;
  if (base == 16) {
    if (v > 0xFFFFFFFFull) return std::nullopt;
    uint32_t bits = static_cast<uint32_t>(v);
    return static_cast<int32_t>(negative ? 0u - bits : bits);
  }
  if (negative) {
    if (v > 2147483648ull) return std::nullopt;
    return static_cast<int32_t>(-static_cast<long long>(v));
  }
  if (v > 2147483647ull) return std::nullopt;
  return static_cast<int32_t>(v);
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2)
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));

  // StrToInt agrees with the reference, and its error names the text.
  std::optional<int32_t> expected = Reference(text);
  try {
    int32_t value = kadrix::StrToInt(text);
    Check(expected.has_value() && *expected == value);
  } catch (const EConvertError& e) {
    Check(!expected.has_value());
    // (what() ends at a NUL that the text may hold, and so does this comparison.)
    const std::string message =
        "''" + kadrix::Utf16ToUtf8(text) + "'' is not a valid integer value";
    Check(std::strcmp(e.what(), message.c_str()) == 0);
  }

  // SplitProxyText: host = text before the first colon, port = the rest; nothing set
  // without a colon or with a bad port.
  std::u16string host = u"unchanged";
  int32_t port = 12345;
  size_t colon = text.find(u':');
  try {
    bool split = kadrix::SplitProxyText(text, host, port);
    Check(split == (colon != std::u16string::npos));
    if (split) {
      std::optional<int32_t> p = Reference(text.substr(colon + 1));
      Check(p.has_value() && *p == port && host == text.substr(0, colon));
    } else {
      Check(host == u"unchanged" && port == 12345);
    }
  } catch (const EConvertError&) {
    Check(colon != std::u16string::npos && !Reference(text.substr(colon + 1)).has_value());
    Check(host == u"unchanged" && port == 12345);
  }
  return 0;
}
