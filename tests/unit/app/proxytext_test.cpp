#include "app/proxytext.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/text.h"

namespace kadrix {
namespace {

TEST(StrToInt, AcceptsThePlatformsIntegerForms) {
  struct {
    std::u16string Text;
    int32_t Value;
  } const cases[] = {
      {u"3128", 3128},
      {u"0", 0},
      {u"  +$1F", 31},
      {u" +$1F", 31},
      {u"0x10", 16},
      {u"0X1a", 26},
      {u"x10", 16},
      {u"X10", 16},
      {u"$ff", 255},
      {u"-5", -5},
      {u"+7", 7},
      {u"007", 7},
      {u"65616", 65616},
      {u"2147483647", 2147483647},
      {u"-2147483648", INT32_MIN},
      {u"$FFFFFFFF", -1},
      {u"-$10", -16},
      {u"00000000000000000000012", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Text.begin(), c.Text.end()));
    EXPECT_EQ(StrToInt(c.Text), c.Value);
  }
}

TEST(StrToInt, RejectsEverythingElseWithTheConversionText) {
  const std::u16string bad[] = {
      u"",
      u" ",
      u"+",
      u"-",
      u"$",
      u"0x",
      u"80:90",
      u"80 ",
      u"8 0",
      u"\t80",
      u"2147483648",
      u"-2147483649",
      u"$100000000",
      u"0x1G",
      u"1e3",
      u"--5",
      u"+-5",
      u"\uFF11",  // fullwidth 1
      u"99999999999999999999",
  };
  for (const std::u16string& text : bad) {
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    try {
      StrToInt(text);
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.what(), "''" + Utf16ToUtf8(text) + "'' is not a valid integer value");
    }
  }
  try {
    StrToInt(u"порт");
    ADD_FAILURE() << "accepted";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "''порт'' is not a valid integer value");
  }
}

TEST(SplitProxyText, SplitsAtTheFirstColonOnly) {
  struct {
    std::u16string Text;
    bool Split;
    std::u16string Host;
    int32_t Port;
    bool Throws;
  } const cases[] = {
      {u"proxy.local:3128", true, u"proxy.local", 3128, false},
      {u":3128", true, u"", 3128, false},
      {u" host :8080", true, u" host ", 8080, false},
      {u"host", false, u"old", 1, false},
      {u"host:", false, u"old", 1, true},
      {u"host:80:90", false, u"old", 1, true},
      {u"[::1]:8080", false, u"old", 1, true},
      {u"http=a:1;https=b:2", false, u"old", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Text.begin(), c.Text.end()));
    std::u16string host = u"old";
    int32_t port = 1;
    if (c.Throws) {
      EXPECT_THROW(SplitProxyText(c.Text, host, port), EConvertError);
    } else {
      EXPECT_EQ(SplitProxyText(c.Text, host, port), c.Split);
    }
    EXPECT_EQ(host, c.Host);
    EXPECT_EQ(port, c.Port);
  }
}

}  // namespace
}  // namespace kadrix
