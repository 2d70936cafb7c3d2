/*
 * Turns URL text into a checked, normalized Url, or std::nullopt when it cannot. Parsing and
 * resolving both cut the text with Prepare and Split and finish in Build, so a resolved reference
 * passes the same checks as a parsed URL. Resolving picks each part from the reference or the base
 * in between. Dot segments are removed only there: ParseUrl keeps "/a/../b" as written.
 */
#include "http/url.h"

#include <algorithm>
#include <charconv>

namespace kadrix::http {
namespace {

// ASCII only and independent of the locale; other bytes pass unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The five components of a URI reference (RFC 3986, section 3); the fragment is
// never needed and is cut off before splitting.
struct Parts {
  // Absent and empty differ for the optional parts: "/a?" has an empty query, "/a" has none.
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
};

// Surrounding whitespace and control characters are not part of the URL; a
// backslash is taken as a slash, as browsers and the upload server's users expect.
std::string Prepare(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  std::string s(text.substr(b, e - b));
  // Done before splitting, so "\\host\x" is read as an authority and a path. Backslashes in the
  // query change too.
  std::replace(s.begin(), s.end(), '\\', '/');
  if (size_t hash = s.find('#'); hash != std::string::npos) s.resize(hash);
  return s;
}

Parts Split(std::string_view s) {
  Parts p;
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  if (!s.empty() && IsAlpha(s[0])) {
    size_t i = 1;
    while (i < s.size() && (IsAlpha(s[i]) || IsDigit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
    // "localhost:8080/x" therefore has the scheme "localhost" and no authority, which Build
    // rejects. In "a/b:c" the scan stops at the slash, so there is no scheme.
    if (i < s.size() && s[i] == ':') {
      p.scheme = std::string(s.substr(0, i));
      s.remove_prefix(i + 1);
    }
  }
  if (s.size() >= 2 && s[0] == '/' && s[1] == '/') {
    s.remove_prefix(2);
    size_t end = s.find_first_of("/?");
    if (end == std::string_view::npos) end = s.size();
    p.authority = std::string(s.substr(0, end));
    s.remove_prefix(end);
  }
  size_t q = s.find('?');
  if (q != std::string_view::npos) {
    p.query = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  p.path = std::string(s);
  return p;
}

// Bytes that may not stand in a request line (controls, space, DEL, and everything
// beyond ASCII, i.e. the UTF-8 of non-ASCII characters) are percent-encoded. An
// existing "%xx" is left alone, so encoding twice changes nothing.
std::string Encode(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // A plain char may be negative, and the shift below would then index before the table. The
    // bytes C3 A9 become "%C3%A9".
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// RFC 3986, section 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
  // Finished segments collect in `out`, each with its leading slash. For "/a/b/../c", `out` grows
  // to "/a/b", drops back to "/a" at "/../", and ends as "/a/c".
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      if (in == "/..") in = "/"; else in.remove_prefix(3);
      size_t slash = out.rfind('/');
      // With nothing left to drop, `out` stays empty, so extra ".." segments cannot climb above
      // the root.
      out.resize(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Skipping a leading slash makes each pass take at least one character, so the loop ends.
      size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      if (next == std::string_view::npos) next = in.size();
      out += in.substr(0, next);
      in.remove_prefix(next);
    }
  }
  return out;
}

bool ValidRegName(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    if (IsAlpha(c) || IsDigit(c)) continue;
    if (std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

// Tests the characters, not the address grammar. A zone suffix such as "%eth0" fails on the
// percent sign.
bool ValidIpv6(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return false;
  for (char c : host)
    if (!IsHex(c) && c != ':' && c != '.') return false;
  return true;
}

std::optional<Url> Build(const Parts& p) {
  if (!p.scheme || !p.authority) return std::nullopt;
  Url u;
  u.Scheme = ToLower(*p.scheme);

  std::string_view auth = *p.authority;
  // User info is dropped, not stored. The last '@' counts, so "u:p@q@host" leaves "host".
  if (size_t at = auth.rfind('@'); at != std::string_view::npos) auth.remove_prefix(at + 1);

  std::string_view host, port;
  bool hasPort = false;
  if (!auth.empty() && auth[0] == '[') {
    size_t close = auth.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // Stored without brackets; HostForUrl puts them back.
    host = auth.substr(1, close - 1);
    std::string_view rest = auth.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      hasPort = true;
      port = rest.substr(1);
    }
    if (!ValidIpv6(host)) return std::nullopt;
    u.HostIsIpv6 = true;
  } else {
    size_t colon = auth.find(':');
    host = auth.substr(0, colon);
    if (colon != std::string_view::npos) {
      hasPort = true;
      port = auth.substr(colon + 1);
    }
    if (!ValidRegName(host)) return std::nullopt;
  }
  u.Host = ToLower(host);

  if (hasPort && !port.empty()) {
    // Five digits reach at most 99999, so the conversion below cannot overflow.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), IsDigit)) return std::nullopt;
    unsigned value = 0;
    std::from_chars(port.data(), port.data() + port.size(), value);
    if (value == 0 || value > 65535) return std::nullopt;   // nothing listens on port 0
    u.Port = static_cast<uint16_t>(value);
  } else {
    // No port, or an empty one after the colon: the scheme's own.
    u.Port = u.DefaultPort();
    if (u.Port == 0) return std::nullopt;
  }

  u.Path = Encode(p.path);
  if (u.Path.empty()) u.Path = "/";
  if (u.Path[0] != '/') return std::nullopt;
  if (p.query) {
    u.HasQuery = true;
    u.Query = Encode(*p.query);
  }
  return u;
}

}  // namespace

uint16_t Url::DefaultPort() const {
  if (Scheme == "http") return 80;
  if (Scheme == "https") return 443;
  return 0;
}

std::string Url::HostForUrl() const { return HostIsIpv6 ? "[" + Host + "]" : Host; }

std::string Url::Authority(uint16_t defaultPort) const {
  std::string s = HostForUrl();
  if (Port != defaultPort) s += ":" + std::to_string(Port);
  return s;
}

std::string Url::Target() const { return HasQuery ? Path + "?" + Query : Path; }

std::string Url::ToString() const { return Scheme + "://" + Authority(DefaultPort()) + Target(); }

bool Url::SameOrigin(const Url& other) const {
  return Scheme == other.Scheme && Host == other.Host && Port == other.Port;
}

std::optional<Url> ParseUrl(std::string_view text) { return Build(Split(Prepare(text))); }

std::optional<Url> ResolveUrl(const Url& base, std::string_view reference) {
  Parts r = Split(Prepare(reference));
  Parts t;
  if (r.scheme) {
    t.scheme = r.scheme;
    t.authority = r.authority;
    t.path = RemoveDotSegments(r.path);
    t.query = r.query;
  } else {
    t.scheme = base.Scheme;
    if (r.authority) {
      t.authority = r.authority;
      t.path = RemoveDotSegments(r.path);
      t.query = r.query;
    } else {
      // Written back as text because Build parses it again; brackets and any port other than the
      // default survive.
      t.authority = base.Authority(base.DefaultPort());
      // An empty reference, or only a fragment, keeps the base's query; "?x" replaces it.
      if (r.path.empty()) {
        t.path = base.Path;
        if (r.query) t.query = r.query;
        else if (base.HasQuery) t.query = base.Query;
      } else {
        if (r.path[0] == '/') {
          t.path = RemoveDotSegments(r.path);
        } else {
          // Merge (5.2.3): the base always has an authority and a path starting "/".
          std::string merged = base.Path.substr(0, base.Path.rfind('/') + 1) + r.path;
          // Base path "/a/b/c" with "../d" merges to "/a/b/../d" and becomes "/a/d".
          t.path = RemoveDotSegments(merged);
        }
        t.query = r.query;
      }
    }
  }
  // The base's path is encoded a second time here, harmlessly, since Encode leaves its own output
  // unchanged.
  return Build(t);
}

}  // namespace kadrix::http
