// Text conversions between UTF-16, UTF-8 and the system's 8-bit (ANSI) code page.
// Linux: the locale's charset (LC_CTYPE), taken as UTF-8 when the locale names plain
// ASCII, as the C locale does. Windows: CP_ACP.
#pragma once

#include <string>
#include <string_view>

namespace kadrix {

std::u16string Utf8ToUtf16(std::string_view utf8);   // invalid bytes become U+FFFD
std::string Utf16ToUtf8(std::u16string_view utf16);  // lone surrogates become U+FFFD

// UTF-16 to the ANSI code page; a character the code page lacks becomes its default
// character ('?').
std::string ToAnsi(std::u16string_view text);
// The ANSI code page to UTF-16.
std::u16string FromAnsi(std::string_view text);

}  // namespace kadrix
