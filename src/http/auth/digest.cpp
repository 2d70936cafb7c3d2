// Digest (RFC 7616, and the older RFC 2069 form when the server names no qop):
// MD5, SHA-256 and SHA-512-256, each also as "-sess"; qop "auth"; nc counted per nonce;
// a stale nonce is answered again with the same credentials.
#include <cstdio>
#include <stdexcept>

#include "http/auth/auth_util.h"
#include "platform/text.h"

namespace kadrix::http::authdetail {
namespace {

// `name` is both what a challenge is compared with and the spelling sent back; `sess` selects the
// extra hashing step for HA1.
struct Algorithm {
  const char* name;
  Hash hash;
  bool sess;
};

// The first entry is the default when the challenge names no algorithm, so MD5 without "-sess" has
// to stay in front.
constexpr Algorithm kAlgorithms[] = {
    {"MD5", Hash::Md5, false},
    {"MD5-sess", Hash::Md5, true},
    {"SHA-256", Hash::Sha256, false},
    {"SHA-256-sess", Hash::Sha256, true},
    {"SHA-512-256", Hash::Sha512_256, false},
    {"SHA-512-256-sess", Hash::Sha512_256, true},
};

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// A quoted-string for the Authorization header.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // ParseAuthParams has removed the escapes, so quotes and backslashes need theirs again: a"b is
    // sent as "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\r' || c == '\n') continue;  // cannot be sent inside a header
    out += c;
  }
  out += '"';
  return out;
}

// Challenge stores what the server asked for and Authorization answers from it, as often as
// needed, counting each answer in nc_. The members are replaced only after a challenge has passed
// all checks, so a rejected one leaves the previous state in place.
class DigestAuthentication final : public Authentication {
 public:
  const char* Scheme() const override { return "Digest"; }

  bool Challenge(std::string_view header) override {
    std::string realm, nonce, opaque, qopOptions;
    std::optional<std::string> algorithmName;
    bool stale = false, userhash = false;
    for (auto& [name, value] : ParseAuthParams(AfterScheme(header))) {
      if (name == "realm")
        realm = value;
      else if (name == "nonce")
        nonce = value;
      else if (name == "opaque")
        opaque = value;
      else if (name == "algorithm")
        algorithmName = value;
      else if (name == "qop")
        qopOptions = value;
      else if (name == "stale")
        stale = EqualsNoCase(value, "true");
      else if (name == "userhash")
        userhash = EqualsNoCase(value, "true");
    }
    // The nonce goes into every response hash; without one there is nothing to answer. A missing
    // realm is tolerated and hashed as empty text.
    if (nonce.empty()) return false;

    const Algorithm* algorithm = &kAlgorithms[0];
    if (algorithmName) {
      algorithm = nullptr;
      for (const auto& a : kAlgorithms)
        if (EqualsNoCase(Trim(*algorithmName), a.name)) algorithm = &a;
      if (!algorithm) return false;
    }

    bool qopAuth = false;
    if (!qopOptions.empty()) {
      // Only "auth": the body is not hashed here, so "auth-int" alone cannot be answered.
      size_t start = 0;
      // Walks the comma-separated list, last item included: for "auth-int, auth" the items are
      // "auth-int" and " auth", and the trimmed second one matches. Setting start past the end
      // stops the loop.
      while (start <= qopOptions.size()) {
        size_t comma = qopOptions.find(',', start);
        if (comma == std::string::npos) comma = qopOptions.size();
        if (EqualsNoCase(Trim(std::string_view(qopOptions).substr(start, comma - start)), "auth"))
          qopAuth = true;
        start = comma + 1;
      }
      if (!qopAuth) return false;
    }

    // A stale nonce only matters once this object has answered: the credentials were
    // right and the server just wants a fresh nonce.
    needsCredentials_ = !(answered_ && stale);
    // The count belongs to one nonce, so a new nonce restarts it with a new cnonce. When the same
    // nonce comes again both go on, so the next nc is still higher. nonce_ starts empty, so the
    // first accepted challenge always enters here.
    if (nonce != nonce_) {
      nc_ = 0;
      cnonce_ = Fixed().cnonce ? *Fixed().cnonce : HexLower(RandomBytes(16));
    }
    realm_ = std::move(realm);
    nonce_ = std::move(nonce);
    opaque_ = std::move(opaque);
    algorithm_ = algorithm;
    echoAlgorithm_ = algorithmName.has_value();
    qopAuth_ = qopAuth;
    userhash_ = userhash;
    return true;
  }

  bool NeedsCredentials() const override { return needsCredentials_; }

  std::string Authorization(std::string_view method, std::string_view uri) override {
    if (nonce_.empty() || !algorithm_) throw std::runtime_error("Digest: no challenge to answer");
    // From now on a challenge with stale=true can be answered without asking for the credentials
    // again. Before the first answer the stale flag has no effect.
    answered_ = true;
    const Hash hash = algorithm_->hash;
    auto H = [hash](const std::string& s) { return HexLower(Digest(hash, s)); };

    const std::string user = Utf16ToUtf8(Username);
    std::string secret = user + ":" + realm_ + ":" + Utf16ToUtf8(Password);
    std::string ha1 = H(secret);
    secret.assign(secret.size(), '\0');
    // The session form hashes the nonce and cnonce into HA1. Both stay put until the nonce
    // changes, so recomputing it for each request gives the same value.
    if (algorithm_->sess) ha1 = H(ha1 + ":" + nonce_ + ":" + cnonce_);
    const std::string ha2 = H(std::string(method) + ":" + std::string(uri));

    char nc[9];
    // Eight hex digits and the NUL fill the 9 bytes. The increment comes first, so the first
    // answer to a nonce carries 00000001.
    std::snprintf(nc, sizeof nc, "%08x", ++nc_);
    // The same nc text must go into the hash and into the header below, since the server
    // recomputes the response from the header's values.
    const std::string response =
        qopAuth_ ? H(ha1 + ":" + nonce_ + ":" + nc + ":" + cnonce_ + ":auth:" + ha2)
                 : H(ha1 + ":" + nonce_ + ":" + ha2);

    std::string out = "Digest username=";
    // With userhash the name is sent only as a hash, while HA1 above still uses the plain name.
    out += Quote(userhash_ ? H(user + ":" + realm_) : user);
    out += ", realm=" + Quote(realm_);
    out += ", nonce=" + Quote(nonce_);
    out += ", uri=" + Quote(uri);
    // Sent only if the server named an algorithm, so a server that relied on the MD5 default gets
    // no parameter it did not use.
    if (echoAlgorithm_) out += std::string(", algorithm=") + algorithm_->name;
    out += ", response=\"" + response + "\"";
    if (!opaque_.empty()) out += ", opaque=" + Quote(opaque_);
    // qop and nc are sent as bare tokens, cnonce as a quoted string.
    if (qopAuth_) out += std::string(", qop=auth, nc=") + nc + ", cnonce=" + Quote(cnonce_);
    if (userhash_) out += ", userhash=true";
    return out;
  }

 private:
  std::string realm_, nonce_, opaque_, cnonce_;
  // Points into kAlgorithms, so there is nothing to free; null until a challenge has been
  // accepted.
  const Algorithm* algorithm_ = nullptr;
  bool echoAlgorithm_ = false;
  bool qopAuth_ = false;
  bool userhash_ = false;
  bool answered_ = false;
  bool needsCredentials_ = true;
  unsigned nc_ = 0;
};

}  // namespace

std::unique_ptr<Authentication> MakeDigest() {
  return std::make_unique<DigestAuthentication>();
}

}  // namespace kadrix::http::authdetail
