#include <gtest/gtest.h>

#include <clocale>

#include "platform/platform.h"
#include "platform/text.h"

namespace kadrix {
namespace {

TEST(Utf, RoundTripsEveryPlane) {
  std::u16string s = u"Ошибка: a\u00e9\u20ac\U0001F600";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(s)), s);
  EXPECT_EQ(Utf16ToUtf8(u"\u20ac"), "\xE2\x82\xAC");
}

TEST(Utf, InvalidInputBecomesReplacementCharacter) {
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xC0\x80"), u"\uFFFD\uFFFD");       // overlong NUL
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82"), u"\uFFFD\uFFFD");       // cut short
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // a surrogate
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

#ifndef _WIN32
TEST(Ansi, CLocaleIsTakenAsUtf8) {
  // The user's locale, as the program reads it on the first conversion.
  setenv("LC_ALL", "C", 1);
  setlocale(LC_ALL, "C");
  EXPECT_EQ(ToAnsi(u"Привет"), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  EXPECT_EQ(FromAnsi("\xD0\x9F"), u"П");
}
#endif  // Windows: the ANSI code page is tested in tests/unit/win32

TEST(ErrorReport, TitleAndFullStop) {
  EXPECT_EQ(ApplicationTitle(u"/usr/bin/kadrix"), u"Kadrix");
  EXPECT_EQ(ApplicationTitle(u"C:\\Tools\\KADRIX.EXE"), u"Kadrix");
  EXPECT_EQ(ApplicationTitle(u"my.tool.exe"), u"My");
  EXPECT_EQ(FormatErrorReport(u"'x' is not a valid integer value"),
            u"'x' is not a valid integer value.");
  EXPECT_EQ(FormatErrorReport(u"Done."), u"Done.");
  // "'" sorts before ".", so a quoted name at the end gets no full stop.
  EXPECT_EQ(FormatErrorReport(u"Failed to set data for 'SendURL'"),
            u"Failed to set data for 'SendURL'");
  EXPECT_EQ(FormatErrorReport(u"(1)"), u"(1)");  // ')' sorts before '.'
  EXPECT_EQ(FormatErrorReport(u""), u"");
}

TEST(Links, OnlyWebLinksGoToTheBrowser) {
  EXPECT_TRUE(IsWebLink(u"http://x/1.png"));
  EXPECT_TRUE(IsWebLink(u"HTTPS://x/1.png"));
  EXPECT_FALSE(IsWebLink(u"http:/x"));
  EXPECT_FALSE(IsWebLink(u"file:///etc/passwd"));
  EXPECT_FALSE(IsWebLink(u"-http://x"));
  EXPECT_FALSE(IsWebLink(u"ftp://x"));
  EXPECT_FALSE(IsWebLink(u""));
}

}  // namespace
}  // namespace kadrix
