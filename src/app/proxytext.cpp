#include "app/proxytext.h"

#include "platform/text.h"

namespace kadrix {

namespace {

[[noreturn]] void NotAnInteger(std::u16string_view text) {
  throw EConvertError("''" + Utf16ToUtf8(text) + "'' is not a valid integer value");
}

int DigitValue(char16_t c, bool hex) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (hex && c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (hex && c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

int32_t StrToInt(std::u16string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && text[i] == u' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  bool hex = false;
  if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  if (i == n) NotAnInteger(text);
  // Accumulated as unsigned; the limit is checked on every digit so nothing wraps.
  const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  uint64_t value = 0;
  for (; i < n; ++i) {
    int d = DigitValue(text[i], hex);
    if (d < 0) NotAnInteger(text);
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    if (value > limit) NotAnInteger(text);
  }
  uint32_t bits = static_cast<uint32_t>(value);
  if (negative) bits = 0u - bits;
  return static_cast<int32_t>(bits);
}

bool SplitProxyText(std::u16string_view text, std::u16string& host, int32_t& port) {
  size_t colon = text.find(u':');
  if (colon == std::u16string_view::npos) return false;
  int32_t number = StrToInt(text.substr(colon + 1));
  port = number;
  host.assign(text.substr(0, colon));
  return true;
}

}  // namespace kadrix
