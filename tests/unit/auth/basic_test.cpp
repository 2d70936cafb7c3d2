/*
 * Checks how a challenge selects an authentication scheme, how Basic turns a user and password
 * into a header value, and how the Base64 helper encodes and decodes. A challenge's first word
 * picks the object, which then takes the credentials and the challenge and yields the
 * Authorization value. The tests share no state, so their order doesn't matter.
 */
#include <gtest/gtest.h>

#include "http/auth/auth.h"
#include "http/auth/auth_util.h"

namespace kadrix::http {
namespace {

// The first word is compared whole, ignoring case and leading blanks, so "Basicx" and "NTLMv2" are
// not taken for the schemes they begin with.
TEST(MakeAuthentication, PicksTheSchemeByItsFirstWord) {
  struct Case {
    const char* challenge;
    const char* scheme;  // nullptr: not supported
  } cases[] = {
      {"Basic realm=\"x\"", "Basic"},
      {"basic", "Basic"},
      {"  DIGEST realm=\"x\", nonce=\"n\"", "Digest"},
      {"NTLM", "NTLM"},
      {"ntlm TlRMTVNTUAACAAAA", "NTLM"},
      {"Negotiate", nullptr},
      {"Bearer realm=\"x\"", nullptr},
      {"Basicx realm=\"x\"", nullptr},
      {"NTLMv2", nullptr},
      {"", nullptr},
      {"   ", nullptr},
  };
  for (const auto& c : cases) {
    auto auth = MakeAuthentication(c.challenge);
    if (c.scheme) {
      ASSERT_NE(auth, nullptr) << c.challenge;
      EXPECT_STREQ(auth->Scheme(), c.scheme) << c.challenge;
    } else {
      EXPECT_EQ(auth, nullptr) << c.challenge;
    }
  }
}

TEST(Basic, EncodesUtf8UserAndPassword) {
  EXPECT_EQ(BasicCredentials(u"Aladdin", u"open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(BasicCredentials(u"test", u"123\u00A3"), "Basic dGVzdDoxMjPCow==");  // RFC 7617
  // Four Cyrillic letters take two bytes each in UTF-8; with the colon that makes nine bytes,
  // hence twelve characters and no padding.
  EXPECT_EQ(BasicCredentials(u"\u044E\u0437\u0435\u0440", u""), "Basic 0Y7Qt9C10YA6");
  EXPECT_EQ(BasicCredentials(u"", u""), "Basic Og==");
}

TEST(Basic, AnswersEveryChallengeWithTheCredentials) {
  auto auth = MakeAuthentication("Basic realm=\"r\"");
  ASSERT_NE(auth, nullptr);
  auth->Username = u"Aladdin";
  auth->Password = u"open sesame";
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(auth->Challenge("Basic realm=\"r\""));
    EXPECT_TRUE(auth->NeedsCredentials());
    EXPECT_EQ(auth->Authorization("POST", "/"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  }
  EXPECT_FALSE(auth->ConnectionBound());
}

TEST(Base64, RoundTripsAndRejectsGarbage) {
  using authdetail::Base64Decode;
  using authdetail::Base64Encode;
  for (std::string s : {"", "a", "ab", "abc", "abcd", "\xff\x00\x80 x"}) {
    auto back = Base64Decode(Base64Encode(s));
    ASSERT_TRUE(back) << s;
    EXPECT_EQ(std::string(back->begin(), back->end()), s);
  }
  EXPECT_TRUE(Base64Decode("YWI"));  // padding left out
  EXPECT_FALSE(Base64Decode("YW I="));
  // One character carries only six bits, too few for a byte.
  EXPECT_FALSE(Base64Decode("Y"));
  EXPECT_FALSE(Base64Decode("YW*="));
}

}  // namespace
}  // namespace kadrix::http
