// The proxy text "host:port" and the integer conversion of its port.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kadrix {

// A text that is not an integer. what() is "''<text>'' is not a valid integer value"
// (UTF-8).
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The platform's integer conversion: spaces before the number, then an optional "+"
// or "-", then decimal digits, or hexadecimal digits after "$", "0x" or "x" (either
// letter case). Nothing may follow the digits. Decimal values must lie in
// [-2^31, 2^31-1]; hexadecimal ones may use all 32 bits ("$FFFFFFFF" is -1), a sign
// negating the pattern. Throws EConvertError for anything else, the empty text included.
int32_t StrToInt(std::u16string_view text);

// Splits a proxy text at its first colon: `host` is the text before it, unchanged (it
// may be empty), `port` is StrToInt of everything after it (later colons included).
// Returns false when the text has no colon, leaving both alone. Throws EConvertError
// when the port text is not an integer; then neither is set.
bool SplitProxyText(std::u16string_view text, std::u16string& host, int32_t& port);

}  // namespace kadrix
