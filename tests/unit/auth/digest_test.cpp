/*
 * Drives the Digest scheme from a server's challenge to the finished Authorization header and
 * compares the fields with known or recomputed hashes. A test gives the object a challenge, sets
 * the user and password, asks for the header and takes it apart again with the library's own
 * parameter parser. The client nonce can be pinned through state shared by the whole process,
 * which the fixture resets after each test. The rest covers request counting, stale nonces,
 * refusals and malformed input.
 */
#include <gtest/gtest.h>

#include <map>

#include "http/auth/auth.h"
#include "http/auth/auth_util.h"

namespace kadrix::http {
namespace {

using Fields = std::map<std::string, std::string>;

// Splits a header back into named fields, checking the scheme first. Storing through operator[]
// means that a repeated name keeps its last value, and asking for an absent name in the result
// yields an empty string.
Fields Parse(const std::string& authorization) {
  EXPECT_EQ(authorization.rfind("Digest ", 0), 0u) << authorization;
  Fields out;
  for (auto& [k, v] : authdetail::ParseAuthParams(authdetail::AfterScheme(authorization)))
    out[k] = v;
  return out;
}

class Digest : public ::testing::Test {
 protected:
  // The pinned values live outside the fixture and would leak into later tests. The counting test,
  // for one, needs client nonces that differ from each other.
  void TearDown() override { authdetail::Fixed() = {}; }

  // Gives back an object that is ready for Authorization. The challenge goes in first and the
  // credentials follow once the object has asked for them.
  std::unique_ptr<Authentication> Make(const std::string& challenge, std::u16string user,
                                       std::u16string password) {
    auto auth = MakeAuthentication(challenge);
    EXPECT_NE(auth, nullptr);
    EXPECT_TRUE(auth->Challenge(challenge));
    EXPECT_TRUE(auth->NeedsCredentials());
    auth->Username = std::move(user);
    auth->Password = std::move(password);
    return auth;
  }
};

// The published examples: RFC 7616 3.9.1 (MD5 and SHA-256), RFC 2617 3.5 and RFC 2069.
TEST_F(Digest, ReproducesPublishedExamples) {
  struct Case {
    const char* challenge;
    const char* cnonce;
    const char16_t* password;
    const char* response;
    // False for the older form without qop, where the answer must carry no counter or client
    // nonce.
    bool qop;
  } cases[] = {
      {"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
       "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
       "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
       "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", u"Circle of Life",
       "8ca523f5e9506fed4657c9700eebdbec", true},
      {"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=SHA-256, "
       "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
       "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
       "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", u"Circle of Life",
       "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1", true},
      {"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
       "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
       "0a4f113b", u"Circle Of Life", "6629fae49393a05397450978507c4ef1", true},
      {"Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
       "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
       "unused", u"CircleOfLife", "1949323746fe6a43ef61f9606e7febea", false},
  };
  for (const auto& c : cases) {
    // The client nonce is part of the hashed text, so it has to be pinned before the header is
    // built, or the expected response could not be reproduced. In the last row, without qop, it
    // must not appear at all.
    authdetail::Fixed().cnonce = c.cnonce;
    auto auth = Make(c.challenge, u"Mufasa", c.password);
    const std::string header = auth->Authorization("GET", "/dir/index.html");
    Fields f = Parse(header);
    EXPECT_EQ(f["response"], c.response) << header;
    EXPECT_EQ(f["username"], "Mufasa");
    EXPECT_EQ(f["uri"], "/dir/index.html");
    EXPECT_FALSE(f["opaque"].empty()) << "opaque is echoed";
    // The first three challenges offer both "auth" and "auth-int", and the answer picks "auth".
    // The count is 1 because each row starts with a new object.
    if (c.qop) {
      EXPECT_EQ(f["qop"], "auth");
      EXPECT_EQ(f["nc"], "00000001");
      EXPECT_EQ(f["cnonce"], c.cnonce);
    } else {
      EXPECT_EQ(f.count("qop") + f.count("nc") + f.count("cnonce"), 0u) << header;
    }
    // Each password in the table starts with "Circle", so this one search shows that none of them
    // reaches the header in the clear.
    EXPECT_EQ(header.find("Circle"), std::string::npos);
  }
}

TEST_F(Digest, CountsRequestsPerNonceAndAnswersAStaleNonceWithoutAsking) {
  auto auth = Make("Digest realm=\"r\", nonce=\"n1\", qop=\"auth\"", u"u", u"p");
  // The counter is eight hexadecimal digits and belongs to the current nonce: it goes up with each
  // header built and starts again when the server sends a new nonce.
  EXPECT_EQ(Parse(auth->Authorization("POST", "/a"))["nc"], "00000001");
  Fields second = Parse(auth->Authorization("POST", "/a"));
  EXPECT_EQ(second["nc"], "00000002");

  // stale=true: the credentials were good, only the nonce is new.
  EXPECT_TRUE(auth->Challenge("Digest realm=\"r\", nonce=\"n2\", qop=\"auth\", stale=TRUE"));
  EXPECT_FALSE(auth->NeedsCredentials());
  Fields fresh = Parse(auth->Authorization("POST", "/a"));
  EXPECT_EQ(fresh["nonce"], "n2");
  EXPECT_EQ(fresh["nc"], "00000001");
  // The client nonce isn't pinned in this test, so a new one must have been made along with the
  // new server nonce.
  EXPECT_NE(fresh["cnonce"], second["cnonce"]);

  // Not stale: the credentials were refused; answerable, but credentials are wanted.
  EXPECT_TRUE(auth->Challenge("Digest realm=\"r\", nonce=\"n3\", qop=\"auth\""));
  EXPECT_TRUE(auth->NeedsCredentials());
}

TEST_F(Digest, SessionVariantHashesNonceAndCnonceIntoHa1) {
  // Computed independently: HA1 = MD5(MD5("u:r:p") ":n:c"), HA2 = MD5("POST:/"),
  // response = MD5(HA1 ":n:00000001:c:auth:" HA2).
  authdetail::Fixed().cnonce = "c";
  auto auth = Make("Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=MD5-sess", u"u", u"p");
  Fields f = Parse(auth->Authorization("POST", "/"));
  using authdetail::Hash;
  // Returns lower-case hex text rather than raw bytes, because Digest feeds one hash into the next
  // in that form: the inner MD5 enters HA1 as 32 characters.
  auto H = [](const std::string& s) {
    return authdetail::HexLower(authdetail::Digest(Hash::Md5, s));
  };
  const std::string ha1 = H(H("u:r:p") + ":n:c");
  // The response is rebuilt from its parts here, so a mistake in the order of the fields or in the
  // colons between them would show up as a mismatch.
  EXPECT_EQ(f["response"], H(ha1 + ":n:00000001:c:auth:" + H("POST:/")));
  EXPECT_EQ(f["algorithm"], "MD5-sess");
}

TEST_F(Digest, RefusesWhatItCannotAnswer) {
  for (const char* challenge : {
           "Digest realm=\"r\"",                                 // no nonce
           "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-1",   // unknown algorithm
           "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"",  // needs the body hashed
           "Digest",
       }) {
    auto auth = MakeAuthentication(challenge);
    // The scheme word alone is enough to get an object; it is Challenge that says whether this
    // particular challenge can be answered.
    ASSERT_NE(auth, nullptr);
    EXPECT_FALSE(auth->Challenge(challenge)) << challenge;
  }
  auto unanswered = MakeAuthentication("Digest");
  unanswered->Password = u"secret-pw";
  // Without an accepted challenge there is no nonce to hash, so asking for a header must throw.
  // The error text must not carry the password either, since it may be shown or logged.
  try {
    unanswered->Authorization("POST", "/");
    ADD_FAILURE() << "no challenge, no answer";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).find("secret-pw"), std::string::npos);
  }
}

TEST_F(Digest, ReadsQuotedStringsTokensAndOddSpacing) {
  // Packs the awkward cases into one line. The comma inside the quotes does not split the realm,
  // empty items are skipped, names come out in lower case, and "bare" is dropped for having no
  // value. The empty opaque is kept, since it does have one.
  auto params = authdetail::ParseAuthParams(
      "  realm = \"a \\\"quoted\\\", realm\\\\\" ,,nonce=tok123 ,  QOP=\"auth\",stale=false,"
      "bare, opaque=\"\"");
  std::vector<std::pair<std::string, std::string>> expected = {{"realm", "a \"quoted\", realm\\"},
                                                               {"nonce", "tok123"},
                                                               {"qop", "auth"},
                                                               {"stale", "false"},
                                                               {"opaque", ""}};
  EXPECT_EQ(params, expected);

  // A realm with quotes and backslashes goes back escaped.
  auto auth = Make("Digest realm=\"a \\\"b\\\\\", nonce=n", u"u", u"p");
  const std::string header = auth->Authorization("POST", "/");
  EXPECT_NE(header.find("realm=\"a \\\"b\\\\\""), std::string::npos) << header;
  EXPECT_EQ(Parse(header)["realm"], "a \"b\\");
}

// No particular verdict is expected for these inputs. Challenge may accept or refuse, but it has
// to return, and whatever it accepts must still lead to a Digest header. The row with an explicit
// length of 18 keeps the NUL inside the string, and the two long rows make the parser go through
// 100000 quotes or backslashes.
TEST_F(Digest, SurvivesHostileChallenges) {
  const std::string hostile[] = {
      "Digest nonce=\"unterminated",
      "Digest nonce=\"ends with backslash\\",
      "Digest =,=,=\"\",\"",
      "Digest ,,,,",
      "Digest nonce",
      "Digest \"\\",
      "Digest nonce=x algorithm=\"MD5",
      std::string("Digest nonce=\"a\0b\"", 18),
      "Digest " + std::string(100000, '"'),
      "Digest " + std::string(100000, '\\'),
  };
  for (const auto& h : hostile) {
    auto auth = MakeAuthentication(h);
    ASSERT_NE(auth, nullptr);
    if (auth->Challenge(h)) {
      auth->Username = u"u";
      EXPECT_EQ(auth->Authorization("POST", "/").rfind("Digest ", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace kadrix::http
