/*
 * Walks the NTLM handshake message by message and compares the bytes with a published example. A
 * bare challenge leads to a type 1 message, the server's type 2 is then fed in, and the next
 * header carries type 3 with the responses. That order matters, because the object keeps track of
 * how far the exchange has come. The client challenge and the time are pinned through shared
 * state, which the fixture sets before each of its tests and clears afterwards. Helpers decode the
 * headers and pick out fields by byte offset.
 */
#include <gtest/gtest.h>

#include "http/auth/auth.h"
#include "http/auth/auth_util.h"

namespace kadrix::http {
namespace {

using authdetail::Bytes;

// Blanks may stand between bytes but not inside one: after a blank is skipped, two digits are
// taken at a time, so "0700 0800" gives four bytes. A single digit left at the end is ignored.
Bytes FromHex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

Bytes Decode(const std::string& header) {
  EXPECT_EQ(header.rfind("NTLM ", 0), 0u) << header;
  // Skips the five characters of "NTLM ". If the rest isn't valid Base64 the test is marked as
  // failed and an empty result goes back, so callers check the size before they index into it.
  auto bytes = authdetail::Base64Decode(header.substr(5));
  EXPECT_TRUE(bytes);
  return bytes.value_or(Bytes{});
}

uint32_t Le32(const Bytes& b, size_t at) {
  // The lowest byte comes first. The top byte is widened to unsigned before the shift, because a
  // value such as 0xa2 moved up 24 bits would run into the sign of an int. The caller must make
  // sure that at + 3 lies inside b.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// A payload field (length, max length, offset) of a message, bounds-checked.
Bytes Field(const Bytes& m, size_t at) {
  // The length takes two bytes at the start and the offset four bytes at + 4; the maximum length
  // between them is not used. In a type 3 message the tests read the LM response at 12, the NT
  // response at 20, the domain at 28 and the user at 36.
  const uint32_t length = m[at] | (m[at + 1] << 8), offset = Le32(m, at + 4);
  EXPECT_LE(offset + length, m.size());
  // EXPECT_LE only records a failure and carries on, so the range is tested again to keep the copy
  // inside the message.
  if (offset + length > m.size()) return {};
  return Bytes(m.begin() + offset, m.begin() + offset + length);
}

// The Challenge message of the NTLMv2 example (user "User", domain "Domain",
// password "Password", server "Server").
const Bytes kExampleChallenge = FromHex(
    "4e544c4d53535000 02000000 0c000c00 38000000 33828ae2 0123456789abcdef 0000000000000000 "
    "24002400 44000000 06007017 0000000f 530065007200760065007200 "
    "02000c0044006f006d00610069006e00 01000c00530065007200760065007200 00000000");

std::string Type2Header(const Bytes& m) {
  return "NTLM " + authdetail::Base64Encode(m.data(), m.size());
}

class Ntlm : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both values go into the hashed responses, so with random or current ones the published
    // results could never be matched.
    authdetail::Fixed().clientChallenge = Bytes(8, 0xaa);
    authdetail::Fixed().fileTime = 0;
  }
  void TearDown() override { authdetail::Fixed() = {}; }

  // Runs the handshake up to the type 3 message for the given type 2.
  std::unique_ptr<Authentication> UpToChallenge(const std::u16string& user,
                                                const std::string& type2) {
    auto auth = MakeAuthentication("NTLM");
    EXPECT_TRUE(auth->ConnectionBound());
    EXPECT_TRUE(auth->Challenge("NTLM"));
    EXPECT_TRUE(auth->NeedsCredentials());
    auth->Username = user;
    auth->Password = u"Password";
    // Called for its effect as much as for the check: a type 2 message is accepted only once the
    // type 1 has been produced.
    Decode(auth->Authorization("POST", "/"));
    EXPECT_TRUE(auth->Challenge(type2));
    // The credentials given for type 1 also serve for type 3, so a type 2 message must not ask for
    // them again.
    EXPECT_FALSE(auth->NeedsCredentials());
    return auth;
  }
};

TEST_F(Ntlm, NegotiateIsFortyBytesWithVersionAndFlags) {
  auto auth = MakeAuthentication("NTLM");
  ASSERT_TRUE(auth->Challenge("NTLM"));
  const Bytes m = Decode(auth->Authorization("POST", "/"));
  // The total is 8 bytes of signature, 4 of type, 4 of flags, two empty payload fields of 8 each
  // and 8 of version, which makes 40.
  ASSERT_EQ(m.size(), 40u);
  EXPECT_EQ(std::string(m.begin(), m.begin() + 8), std::string("NTLMSSP\0", 8));
  EXPECT_EQ(Le32(m, 8), 1u);
  // Unicode, request target, NTLM, always sign, extended session security, target
  // info, version, 128, 56.
  EXPECT_EQ(Le32(m, 12), 0xa2888205u);
  EXPECT_EQ(m[39], 15) << "NTLM revision in the Version field";
}

// Tests the key on its own. Both responses depend on it, so if this passes and the next test
// fails, the cause lies in how the message is built.
TEST(NtlmHash, NtOwfV2MatchesThePublishedExample) {
  EXPECT_EQ(authdetail::NtOwfV2(u"User", u"Password", u"Domain"),
            FromHex("0c868a403bfd7a93a3001ef22ef02e3f"));
}

TEST_F(Ntlm, AuthenticateCarriesThePublishedNtlmV2AndLmV2Responses) {
  // Both spellings name the same user and domain, so they must give the same responses and the
  // same split fields.
  for (const char16_t* user : {u"Domain\\User", u"User@Domain"}) {
    auto auth = UpToChallenge(user, Type2Header(kExampleChallenge));
    const Bytes m = Decode(auth->Authorization("POST", "/"));
    // The fixed part ends at 72: 12 bytes of signature and type, six payload fields of 8, then 4
    // of flags at offset 60 and 8 of version.
    ASSERT_GE(m.size(), 72u);
    EXPECT_EQ(Le32(m, 8), 3u);
    EXPECT_EQ(Field(m, 12),
              FromHex("86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa"));  // LMv2
    // The NT response is a 16-byte proof followed by the blob it was computed over. The blob's
    // fixed start is 8 + 8 + 8 + 4 = 28 bytes, hence the range from 16 to 44 below.
    const Bytes nt = Field(m, 20);
    ASSERT_GT(nt.size(), 16u);
    EXPECT_EQ(Bytes(nt.begin(), nt.begin() + 16),
              FromHex("68cd0ab851e51c96aabc927bebef6a1c"));  // NTProofStr
    // The blob: 0x0101, time 0, the client challenge, then the server's target info.
    EXPECT_EQ(Bytes(nt.begin() + 16, nt.begin() + 44),
              FromHex("0101000000000000 0000000000000000 aaaaaaaaaaaaaaaa 00000000"));
    EXPECT_EQ(Field(m, 28), authdetail::Utf16Le(u"Domain"));
    EXPECT_EQ(Field(m, 36), authdetail::Utf16Le(u"User"));
    EXPECT_TRUE(Le32(m, 60) & 0x1) << "Unicode";

    // After type 3, another challenge means the server refused.
    EXPECT_FALSE(auth->Challenge("NTLM"));
  }
}

TEST_F(Ntlm, UsesTheServerTimestampAndThenSendsNoLmResponse) {
  // The example's target info with an MsvAvTimestamp before the end marker.
  Bytes m = kExampleChallenge;
  m.resize(m.size() - 4);  // drop MsvAvEOL
  const Bytes stamp = FromHex("0700 0800 1122334455667788 0000 0000");
  m.insert(m.end(), stamp.begin(), stamp.end());
  // The old end marker of 4 bytes is gone and 16 bytes were added, with an end marker of their
  // own, so the length grows by 12, from 36 to 48. The offset needs no change because the target
  // info is the last part of the message.
  m[40] = static_cast<uint8_t>(0x24 + 12);  // target info length
  auto auth = UpToChallenge(u"Domain\\User", Type2Header(m));
  const Bytes type3 = Decode(auth->Authorization("POST", "/"));
  EXPECT_EQ(Field(type3, 12), Bytes(24, 0));
  const Bytes nt = Field(type3, 20);
  ASSERT_GT(nt.size(), 32u);
  // The time sits 8 bytes into the blob, which itself starts at 16. SetUp pinned the local time to
  // zero, so these bytes can only have come from the server.
  EXPECT_EQ(Bytes(nt.begin() + 24, nt.begin() + 32), FromHex("1122334455667788"));
}

TEST_F(Ntlm, RefusesBrokenOrHostileChallenges) {
  Bytes outOfBounds = kExampleChallenge;
  // The offset becomes 0xF0, or 240, while the whole message is 104 bytes long.
  outOfBounds[44] = 0xF0;  // target info offset far past the end
  Bytes hugeLength = kExampleChallenge;
  hugeLength[40] = hugeLength[41] = 0xFF;
  Bytes wrapAround = kExampleChallenge;
  // An offset of 0xFFFFFFFF plus the length 0x24 wraps round to 0x23 in 32 bits, which looks as if
  // it were inside the message. The bounds check must not rely on such a sum.
  wrapAround[44] = wrapAround[45] = wrapAround[46] = wrapAround[47] = 0xFF;
  Bytes wrongType = kExampleChallenge;
  wrongType[8] = 3;
  Bytes badSignature = kExampleChallenge;
  badSignature[0] = 'X';
  const std::string cases[] = {
      Type2Header(Bytes(kExampleChallenge.begin(), kExampleChallenge.begin() + 31)),
      Type2Header(outOfBounds),
      Type2Header(hugeLength),
      Type2Header(wrapAround),
      Type2Header(wrongType),
      Type2Header(badSignature),
      "NTLM not*base64",
      "NTLM",
      "NTLM ",
  };
  for (const auto& c : cases) {
    auto auth = MakeAuthentication("NTLM");
    // Each case gets a new object that has already sent its type 1, so a refusal can only be due
    // to the message under test.
    ASSERT_TRUE(auth->Challenge("NTLM"));
    auth->Authorization("POST", "/");
    EXPECT_FALSE(auth->Challenge(c)) << c;
  }
  // A type 2 before our type 1 cannot be answered.
  EXPECT_FALSE(MakeAuthentication("NTLM")->Challenge(Type2Header(kExampleChallenge)));

  // A short message without target info is still a valid challenge.
  auto auth = UpToChallenge(
      u"User", Type2Header(Bytes(kExampleChallenge.begin(), kExampleChallenge.begin() + 32)));
  // The 32 bytes end right after the server's challenge, the shortest form accepted; the 31-byte
  // case above is one short.
  const Bytes type3 = Decode(auth->Authorization("POST", "/"));
  EXPECT_TRUE(Field(type3, 28).empty()) << "no domain given";
  // One type 2 message is good for one type 3. Asking again without a new handshake throws.
  EXPECT_THROW(auth->Authorization("POST", "/"), std::runtime_error);
}

}  // namespace
}  // namespace kadrix::http
