// NTLM (NTLMv2 responses): Negotiate (type 1), the server's Challenge (type 2), then
// Authenticate (type 3), all on one connection.
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "http/auth/auth_util.h"

namespace kadrix::http::authdetail {
namespace {

constexpr uint32_t kUnicode = 0x00000001;
constexpr uint32_t kRequestTarget = 0x00000004;
constexpr uint32_t kNtlm = 0x00000200;
constexpr uint32_t kAlwaysSign = 0x00008000;
constexpr uint32_t kExtendedSessionSecurity = 0x00080000;
constexpr uint32_t kTargetInfo = 0x00800000;
constexpr uint32_t kVersion = 0x02000000;
constexpr uint32_t k128 = 0x20000000;
constexpr uint32_t k56 = 0x80000000;
// Everything type 1 offers. Type 3 masks the server's flags with this set, so it never claims an
// option that was not offered.
constexpr uint32_t kClientFlags = kUnicode | kRequestTarget | kNtlm | kAlwaysSign |
                                  kExtendedSessionSecurity | kTargetInfo | kVersion | k128 | k56;

constexpr uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
// Windows 6.1 build 7600, NTLM revision 15.
constexpr uint8_t kVersionField[8] = {6, 1, 0xB0, 0x1D, 0, 0, 0, 15};
constexpr uint16_t kAvEol = 0;
constexpr uint16_t kAvTimestamp = 7;

// Little-endian, as all numbers in these messages. The caller makes sure that the bytes exist:
// neither the Put nor the Get helpers check the range.
void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get16(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8);
}
uint32_t Get32(const Bytes& b, size_t at) {
  // The top byte is widened to unsigned first, because shifting it by 24 as an int could run into
  // the sign bit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The parts of the server's message that the answer needs. targetInfo stays empty when the server
// sent none.
struct Type2 {
  uint32_t flags = 0;
  Bytes serverChallenge;
  Bytes targetInfo;
};

// Every length and offset is checked against the message before it is used.
std::optional<Type2> ParseType2(const Bytes& m) {
  // The fixed part up to the end of the 8-byte server challenge takes 32 bytes, so the reads at 8,
  // 20 and 24 below stay inside the message.
  if (m.size() < 32 || std::memcmp(m.data(), kSignature, 8) != 0 || Get32(m, 8) != 2)
    return std::nullopt;
  Type2 t;
  t.flags = Get32(m, 20);
  t.serverChallenge.assign(m.begin() + 24, m.begin() + 32);
  // The length and offset of the target info lie in bytes 40 to 47. A shorter message is accepted
  // as one without target info.
  if (m.size() >= 48) {
    const uint64_t length = Get16(m, 40);
    const uint64_t offset = Get32(m, 44);
    if (length > 0) {
      // The sum is made in 64 bits, so an offset near the 32-bit limit cannot wrap round and pass
      // the check.
      if (offset + length > m.size()) return std::nullopt;
      t.targetInfo.assign(m.begin() + offset, m.begin() + offset + length);
    }
  }
  return t;
}

// The MsvAvTimestamp of the target info, when the server sent one.
std::optional<uint64_t> Timestamp(const Bytes& info) {
  size_t at = 0;
  // The target info is a run of entries: a 2-byte id, a 2-byte length, then the value. An entry at
  // 0 with length 12 puts the next one at 16. The walk ends at the end marker or at an entry that
  // would run past the buffer.
  while (at + 4 <= info.size()) {
    const uint32_t id = Get16(info, at), length = Get16(info, at + 2);
    if (id == kAvEol || at + 4 + length > info.size()) break;
    if (id == kAvTimestamp && length == 8) {
      uint64_t v = 0;
      // Goes from the highest byte down, since the value is stored little-endian.
      for (int i = 7; i >= 0; --i) v = (v << 8) | info[at + 4 + i];
      return v;
    }
    at += 4 + length;
  }
  return std::nullopt;
}

uint64_t FileTimeNow() {
  using namespace std::chrono;
  const auto since1970 =
      duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  // 11644473600 is the number of seconds from 1601 to 1970. The sum is in microseconds, and each
  // holds ten 100 ns ticks, so the Unix epoch itself gives 116444736000000000.
  return (static_cast<uint64_t>(since1970) + 11644473600ull * 1000000ull) * 10ull;
}

// One object carries one handshake. A bare "NTLM" challenge is accepted without leaving Initial;
// Authorization then sends type 1, Challenge takes the type 2 that comes back, and the next
// Authorization sends type 3. No path leads out of SentAuthenticate, so another handshake needs a
// new object. The credentials are first read for type 3.
class NtlmAuthentication final : public Authentication {
 public:
  const char* Scheme() const override { return "NTLM"; }
  bool ConnectionBound() const override { return true; }
  bool NeedsCredentials() const override { return state_ == State::Initial; }

  bool Challenge(std::string_view header) override {
    std::string_view data = AfterScheme(header);
    while (!data.empty() && (data.back() == ' ' || data.back() == '\t')) data.remove_suffix(1);
    switch (state_) {
      case State::Initial:
        return data.empty();  // the offer to start; a type 2 cannot come before our type 1
      case State::SentNegotiate: {
        if (data.empty()) return false;  // the server dropped the handshake
        const auto bytes = Base64Decode(data);
        if (!bytes) return false;
        auto type2 = ParseType2(*bytes);
        if (!type2) return false;
        type2_ = std::move(*type2);
        state_ = State::Challenged;
        return true;
      }
      case State::Challenged:
      case State::SentAuthenticate:
        return false;  // after our answer another challenge means refused
    }
    return false;
  }

  std::string Authorization(std::string_view, std::string_view) override {
    switch (state_) {
      case State::Initial:
      case State::SentNegotiate:
        // Asking again before the server has replied produces the same type 1 message.
        state_ = State::SentNegotiate;
        return "NTLM " + Base64Encode(Negotiate());
      case State::Challenged: {
        // The state moves on before the message is built, so each type 2 is used for one attempt,
        // even if building it throws.
        state_ = State::SentAuthenticate;
        const Bytes m = Authenticate();
        return "NTLM " + Base64Encode(m.data(), m.size());
      }
      case State::SentAuthenticate:
        break;
    }
    throw std::runtime_error("NTLM: no challenge to answer");
  }

 private:
  enum class State { Initial, SentNegotiate, Challenged, SentAuthenticate };

  static std::string Negotiate() {
    Bytes m(40, 0);
    std::memcpy(m.data(), kSignature, 8);
    Put32(m, 8, 1);
    Put32(m, 12, kClientFlags);
    // The offsets of the two empty fields. Their lengths, at 16 and 24, stay zero from the initial
    // fill.
    Put32(m, 20, 40);  // empty domain and workstation fields, pointing past the header
    Put32(m, 28, 40);
    std::memcpy(m.data() + 32, kVersionField, 8);
    return std::string(m.begin(), m.end());
  }

  Bytes Authenticate() const {
    // "DOMAIN\user" or "user@domain".
    std::u16string user = Username, domain;
    // A backslash takes precedence over '@', and the last '@' is the one that splits: "a@b@c"
    // gives user "a@b" and domain "c". A name with neither leaves the domain empty.
    if (auto slash = user.find(u'\\'); slash != std::u16string::npos) {
      domain = user.substr(0, slash);
      user = user.substr(slash + 1);
    } else if (auto at = user.rfind(u'@'); at != std::u16string::npos) {
      domain = user.substr(at + 1);
      user = user.substr(0, at);
    }

    const Bytes clientChallenge =
        Fixed().clientChallenge ? *Fixed().clientChallenge : RandomBytes(8);
    // The server's own time is preferred, so a wrong local clock does not matter when the server
    // sends one.
    const auto serverTime = Timestamp(type2_.targetInfo);
    const uint64_t time =
        serverTime ? *serverTime : (Fixed().fileTime ? *Fixed().fileTime : FileTimeNow());

    // The blob: version 1.1, reserved, time, client challenge, reserved, target info, reserved.
    Bytes blob(28, 0);
    blob[0] = 1;
    blob[1] = 1;
    // Time takes bytes 8 to 15 and the client challenge 16 to 23; bytes 24 to 27 stay zero, and
    // the target info starts at 28.
    for (int i = 0; i < 8; ++i) blob[8 + i] = static_cast<uint8_t>(time >> (8 * i));
    std::memcpy(blob.data() + 16, clientChallenge.data(), 8);
    blob.insert(blob.end(), type2_.targetInfo.begin(), type2_.targetInfo.end());
    blob.insert(blob.end(), 4, 0);

    const Bytes key = NtOwfV2(user, Password, domain);
    // The proof covers the server challenge followed by the blob, but only the proof and the blob
    // are sent, as the server knows its own challenge.
    Bytes data = type2_.serverChallenge;
    data.insert(data.end(), blob.begin(), blob.end());
    Bytes nt = HmacMd5(key, data);  // NTProofStr, then the blob
    nt.insert(nt.end(), blob.begin(), blob.end());

    Bytes lm(24, 0);  // with a server timestamp the LM response is zeros
    if (!serverTime) {
      Bytes challenges = type2_.serverChallenge;
      challenges.insert(challenges.end(), clientChallenge.begin(), clientChallenge.end());
      // The 16-byte HMAC and the 8-byte client challenge make up the same 24 bytes as the zero
      // form. It has to be the same client challenge as in the blob.
      lm = HmacMd5(key, challenges);
      lm.insert(lm.end(), clientChallenge.begin(), clientChallenge.end());
    }

    const Bytes domainBytes = Utf16Le(domain), userBytes = Utf16Le(user);
    // Unicode and NTLM are set whatever the server returned, because the names below are written
    // as UTF-16LE and the response is an NTLM one.
    const uint32_t flags = (type2_.flags & kClientFlags) | kUnicode | kNtlm;

    // The header is 72 bytes long and the payloads are appended behind it, so their offsets start
    // at 72.
    Bytes m(72, 0);
    std::memcpy(m.data(), kSignature, 8);
    Put32(m, 8, 3);
    // Writes length, maximum length and offset into the header at `at`, then appends the payload.
    // The offset is the message size before the append: a domain "CORP" takes 8 bytes at 72, and
    // the user name then starts at 80. The order of the calls sets the payload order, not the
    // header order.
    auto field = [&m](size_t at, const Bytes& payload) {
      Put16(m, at, static_cast<uint32_t>(payload.size()));
      Put16(m, at + 2, static_cast<uint32_t>(payload.size()));
      Put32(m, at + 4, static_cast<uint32_t>(m.size()));
      m.insert(m.end(), payload.begin(), payload.end());
    };
    field(28, domainBytes);
    field(36, userBytes);
    field(44, Bytes{});  // no workstation name
    field(12, lm);
    field(20, nt);
    field(52, Bytes{});  // no session key exchange
    Put32(m, 60, flags);
    std::memcpy(m.data() + 64, kVersionField, 8);
    return m;
  }

  State state_ = State::Initial;
  // Filled by Challenge on the way to Challenged, the only state in which Authenticate reads it.
  Type2 type2_;
};

}  // namespace

std::unique_ptr<Authentication> MakeNtlm() {
  return std::make_unique<NtlmAuthentication>();
}

}  // namespace kadrix::http::authdetail
