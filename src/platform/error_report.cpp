#include <exception>
#include <new>

#include "platform/platform.h"
#include "platform/text.h"

namespace kadrix {

std::u16string ApplicationTitle(std::u16string_view programFileName) {
  size_t slash = programFileName.find_last_of(u"/\\");
  std::u16string_view name =
      slash == std::u16string_view::npos ? programFileName : programFileName.substr(slash + 1);
  name = name.substr(0, name.find(u'.'));
  std::u16string title(name);
  if (!title.empty()) {
    char16_t& c = title[0];
    if (c >= u'a' && c <= u'z')
      c = static_cast<char16_t>(c - u'a' + u'A');
    else if (c >= 0x0430 && c <= 0x044F)
      c = static_cast<char16_t>(c - 0x20);
    else if (c == 0x0451)
      c = 0x0401;
  }
  for (size_t i = 1; i < title.size(); ++i) {
    char16_t c = title[i];
    if (c >= u'A' && c <= u'Z')
      title[i] = static_cast<char16_t>(c - u'A' + u'a');
    else if (c >= 0x0410 && c <= 0x042F)
      title[i] = static_cast<char16_t>(c + 0x20);  // А..Я
    else if (c == 0x0401)
      title[i] = 0x0451;  // Ё
  }
  return title;
}

std::u16string FormatErrorReport(std::u16string_view message) {
  std::u16string text(message);
  if (!text.empty() && text.back() > u'.') text.push_back(u'.');
  return text;
}

bool IsWebLink(std::u16string_view link) {
  auto startsWithNoCase = [&](std::u16string_view prefix) {
    if (link.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      char16_t c = link[i];
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return startsWithNoCase(u"http://") || startsWithNoCase(u"https://");
}

bool HasHiddenControls(std::u16string_view link) {
  for (char16_t c : link) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return true;
  }
  return false;
}

std::u16string CurrentErrorText() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return u"Out of memory";
  } catch (const std::exception& e) {
    try {
      return Utf8ToUtf16(e.what());
    } catch (...) {
      return u"Out of memory";
    }
  } catch (...) {
    return u"Unknown error";
  }
}

void ReportCurrentError(Desktop& desktop) {
  try {
    desktop.ReportError(FormatErrorReport(CurrentErrorText()));
  } catch (...) {
  }
}

}  // namespace kadrix
