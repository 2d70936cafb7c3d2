// The 8-bit code page on Linux: the locale's charset. The C locale names plain ASCII,
// which is taken as UTF-8.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>

#include "platform/text.h"

namespace kadrix {
namespace {

// The charset of the user's LC_CTYPE, read once, on the first conversion (from any
// thread) rather than at the program's start, where reading the locale would delay the
// frozen desktop.
std::string Charset() {
  static const std::string charset = [] {
    std::string name;
    if (locale_t user = newlocale(LC_CTYPE_MASK, "", locale_t{})) {
      const char* cs = nl_langinfo_l(CODESET, user);
      name = cs ? cs : "";
      freelocale(user);
    }
    if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII")
      return std::string("UTF-8");
    return name;
  }();
  return charset;
}

bool IsUtf8(const std::string& cs) { return cs == "UTF-8" || cs == "utf8" || cs == "UTF8"; }

// Converts with iconv; an unconvertible input unit becomes `replacement` in the output.
std::string Convert(const std::string& from, const std::string& to, const char* data,
                    size_t size, size_t unit, const std::string& replacement) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out;
  out.resize(size * 4 + 16);
  char* in = const_cast<char*>(data);
  size_t inLeft = size;
  size_t done = 0;
  while (inLeft > 0) {
    char* o = out.data() + done;
    size_t oLeft = out.size() - done;
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    done = out.size() - oLeft;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else {  // EILSEQ or EINVAL: skip one unit, write the replacement
      size_t skip = inLeft < unit ? inLeft : unit;
      in += skip;
      inLeft -= skip;
      if (out.size() - done < replacement.size()) out.resize(out.size() * 2 + replacement.size());
      memcpy(out.data() + done, replacement.data(), replacement.size());
      done += replacement.size();
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  out.resize(done);
  iconv_close(cd);
  return out;
}

}  // namespace

std::string ToAnsi(std::u16string_view text) {
  std::string cs = Charset();
  if (IsUtf8(cs)) return Utf16ToUtf8(text);
  return Convert("UTF-16LE", cs + "//NOTRANSLIT", reinterpret_cast<const char*>(text.data()),
                 text.size() * 2, 2, "?");
}

std::u16string FromAnsi(std::string_view text) {
  std::string cs = Charset();
  if (IsUtf8(cs)) return Utf8ToUtf16(text);
  std::string raw = Convert(cs, "UTF-16LE", text.data(), text.size(), 1, std::string("\xFD\xFF", 2));
  std::u16string out(raw.size() / 2, u'\0');
  memcpy(out.data(), raw.data(), out.size() * 2);
  return out;
}

}  // namespace kadrix
