/*
 * Keeps a settings file as a list of raw lines and reads or rewrites single values in it. Parse
 * only splits the content; a line is interpreted when Find or SetLine asks for a name, and both
 * match through LineName and SameName, so they agree on which lines belong to it. A write replaces
 * whole lines, and Format joins the list again, which is how comments and unknown lines survive a
 * save. The helpers convert between the file's UTF-8 and the UTF-16 of texts.
 */
#include "platform/linux/settings_file.h"

namespace kadrix::settings_file {
namespace {

constexpr std::string_view kSpaces = " \t";

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(kSpaces);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpaces);
  return s.substr(b, e - b + 1);
}

bool IsComment(std::string_view trimmed) {
  return trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';';
}

// The name a line speaks of: the text before "=", or the first word of a line
// without one. Empty for comments and blank lines.
std::string_view LineName(std::string_view line, bool& has_equals) {
  std::string_view t = Trim(line);
  has_equals = false;
  // Tested before the search for "=", or "# a = b" would name a value.
  if (IsComment(t)) return {};
  size_t eq = t.find('=');
  if (eq != std::string_view::npos) {
    has_equals = true;
    return Trim(t.substr(0, eq));
  }
  size_t sp = t.find_first_of(kSpaces);
  return t.substr(0, sp);
}

// Compares one byte with one UTF-16 unit, which is exact for ASCII names. The cast to unsigned
// char keeps bytes from 0x80 up from being sign-extended.
bool SameName(std::string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = static_cast<unsigned char>(a[i]), y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

std::string NameToUtf8(std::u16string_view name) {
  std::string out;
  for (char16_t c : name) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC becomes E2 82 AC: the top 4 bits, then 6 and 6.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendUnitEscape(std::string& out, char16_t unit) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// One strict UTF-8 sequence at s[i]; advances i. False on bytes that are not UTF-8.
bool DecodeUtf8(std::string_view s, size_t& i, char32_t& cp) {
  unsigned char b = s[i];
  size_t len;
  char32_t min;
  if (b < 0x80) { cp = b; ++i; return true; }
  if ((b & 0xE0) == 0xC0) { len = 2; cp = b & 0x1F; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { len = 3; cp = b & 0x0F; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { len = 4; cp = b & 0x07; min = 0x10000; }
  else return false;
  // Refuses a sequence cut off by the end of s before its missing bytes are read.
  if (i + len > s.size()) return false;
  for (size_t k = 1; k < len; ++k) {
    unsigned char c = s[i + k];
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += len;
  return true;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // U+1F600 leaves 0xF600, which splits into D83D and DE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool IsPasswordName(std::u16string_view name) {
  return SameName("SendPwd", name) || SameName("ProxyPwd", name);
}

std::string QuoteText(std::u16string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    // Together with the escapes above, this keeps raw line breaks out of the result, so a quoted
    // text always fits on one line of the file.
    if (c < 0x20 || c == 0x7F) {
      AppendUnitEscape(out, c);
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      AppendUnitEscape(out, c);  // a lone surrogate has no UTF-8 form
    } else {
      AppendUtf8(out, c);
    }
  }
  out += '"';
  return out;
}

std::optional<std::u16string> UnquoteText(std::string_view q) {
  // The size test matters for a lone quote, which is both front and back.
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  std::u16string out;
  size_t i = 1, end = q.size() - 1;
  while (i < end) {
    char c = q[i];
    if (c == '"') return std::nullopt;  // a quote inside must be escaped
    if (c != '\\') {
      char32_t cp;
      // The view is cut before the closing quote but still starts at 0, so i stays an index into
      // q.
      if (!DecodeUtf8(q.substr(0, end), i, cp)) return std::nullopt;
      AppendUtf16(out, cp);
      continue;
    }
    // In "abc\" the last quote is the escaped one, so nothing closes the text.
    if (i + 1 >= end) return std::nullopt;
    char e = q[i + 1];
    i += 2;
    switch (e) {
      case '"': out += u'"'; break;
      case '\\': out += u'\\'; break;
      case 'n': out += u'\n'; break;
      case 'r': out += u'\r'; break;
      case 't': out += u'\t'; break;
      case 'u': {
        if (i + 4 > end) return std::nullopt;
        char16_t unit = 0;
        for (size_t k = 0; k < 4; ++k) {
          int d = HexDigit(q[i + k]);
          if (d < 0) return std::nullopt;
          unit = static_cast<char16_t>(unit << 4 | d);
        }
        out += unit;
        i += 4;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

SettingsFile SettingsFile::Parse(std::string_view content) {
  SettingsFile f;
  // Left in place, the byte order mark would become part of the first line's name.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f.lines_.emplace_back(line);
    if (nl == std::string_view::npos) break;
    content.remove_prefix(nl + 1);
  }
  return f;
}

std::optional<Value> SettingsFile::Find(std::u16string_view name) const {
  for (const std::string& line : lines_) {
    bool has_equals;
    if (!SameName(LineName(line, has_equals), name)) continue;
    Value v;
    if (!has_equals) {
      v.Type = ValueType::Other;
      v.Raw = Trim(line);
      return v;
    }
    std::string_view t = Trim(line);
    // Splits at the first "=", so the value itself may contain more.
    v.Raw = Trim(t.substr(t.find('=') + 1));
    if (v.Raw.empty()) return v;  // an empty text
    if (v.Raw.front() == '"') {
      if (auto text = UnquoteText(v.Raw)) {
        v.Text = std::move(*text);
        return v;
      }
    } else if (v.Raw == kKeyringMarker && IsPasswordName(name)) {
      v.Type = ValueType::Protected;
      return v;
    }
    // Also reached when unquoting fails; Raw still holds what was written.
    v.Type = ValueType::Other;
    return v;
  }
  return std::nullopt;
}

// The name must not be empty: comments and blank lines have an empty LineName and would be
// overwritten or erased.
void SettingsFile::SetLine(std::u16string_view name, std::string line) {
  bool placed = false;
  for (size_t i = 0; i < lines_.size();) {
    bool has_equals;
    if (!SameName(LineName(lines_[i], has_equals), name)) {
      ++i;
    } else if (!placed) {
      lines_[i++] = line;
      placed = true;
    } else {
      // i stays put, since the next line has moved into this place.
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  if (!placed) lines_.push_back(std::move(line));
}

void SettingsFile::SetText(std::u16string_view name, std::u16string_view text) {
  SetLine(name, NameToUtf8(name) + " = " + QuoteText(text));
}

void SettingsFile::SetKeyringMarker(std::u16string_view name) {
  SetLine(name, NameToUtf8(name) + " = " + std::string(kKeyringMarker));
}

// Every line ends in a bare "\n", so a file read with CRLF endings, a byte order mark or no final
// newline differs from its Format even without a write, and Commit then replaces it.
std::string SettingsFile::Format() const {
  std::string out;
  for (const std::string& line : lines_) {
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace kadrix::settings_file
