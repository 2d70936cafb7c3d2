/*
 * Turns the proxy and bypass texts into an ordered list of ways to reach one address.
 * ProxyCandidatesFor converts the proxy text to UTF-8 and splits it into entries, then lets
 * BypassesProxy decide whether the address goes direct before any entry is parsed. Entries that
 * remain lose their "scheme=" key and pass through ParseProxy, which yields a normalised host and
 * port or nothing. Both lists share the splitter, the scheme reader and the port parser; the
 * bypass side adds a wildcard matcher. The code keeps no state between calls, and an unreadable
 * entry is dropped without failing the rest.
 */
#include "proxy/proxy_answer.h"

#include <algorithm>
#include <optional>

#include "platform/text.h"

namespace kadrix {
namespace {

// Folds ASCII letters only, whatever the locale; the bytes of other UTF-8 characters pass
// unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  // The size test must come first: std::equal takes no end for b and would read past a shorter
  // one.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool IsSeparator(char c) {
  return c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The entries of a list, in order, empty ones left out.
std::vector<std::string_view> Entries(std::string_view list) {
  // The entries are views into the caller's buffer, which must outlive them.
  std::vector<std::string_view> entries;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && IsSeparator(list[i])) ++i;
    size_t start = i;
    while (i < list.size() && !IsSeparator(list[i])) ++i;
    if (i > start) entries.push_back(list.substr(start, i - start));
  }
  return entries;
}

// A decimal port in 1..65535.
std::optional<uint16_t> ParsePort(std::string_view text) {
  // Five digits at most keep the sum below from overflowing. Leading zeros count as digits:
  // "00080" is 80, "000080" is refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool IsIpv6Char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
         c == '.';
}

// "scheme://rest": the scheme (lower case) and the rest; no "://": nothing.
std::optional<std::string> SplitScheme(std::string_view& entry) {
  size_t at = entry.find("://");
  // Without "://" the entry is left untouched, so callers can go on reading it as a plain host.
  if (at == std::string_view::npos) return std::nullopt;
  std::string scheme;
  for (char c : entry.substr(0, at)) scheme += Lower(c);
  entry.remove_prefix(at + 3);
  return scheme;
}

// One proxy entry, after any "scheme=": [http://][user@]host[:port][/path].
std::optional<ProxyCandidate> ParseProxy(std::string_view entry) {
  if (std::optional<std::string> scheme = SplitScheme(entry)) {
    if (*scheme != "http") return std::nullopt;  // SOCKS, TLS to the proxy, ...
  }
  // The path goes before the user part, so that an "@" in the path is not taken for the end of the
  // user: "u@p:3128/x@y" becomes "u@p:3128", then "p:3128".
  entry = entry.substr(0, entry.find('/'));
  if (size_t at = entry.rfind('@'); at != std::string_view::npos) entry.remove_prefix(at + 1);
  ProxyCandidate candidate;
  std::string_view host, port;
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = entry.substr(1, close - 1);
    std::string_view rest = entry.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), IsIpv6Char) ||
        host.find(':') == std::string_view::npos)
      return std::nullopt;
  } else {
    // Splitting at the first colon refuses an IPv6 address without brackets: "fe80::1" gives the
    // port text ":1", which ParsePort rejects.
    size_t colon = entry.find(':');
    host = entry.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = entry.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), IsNameChar)) return std::nullopt;
  }
  candidate.Port = 80;
  if (!port.empty()) {
    std::optional<uint16_t> number = ParsePort(port);
    if (!number) return std::nullopt;
    candidate.Port = *number;
  }
  for (char c : host) candidate.Host += Lower(c);
  return candidate;
}

// `text` against `pattern`, where "*" is any run of characters; letter case aside.
bool Matches(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  // Only the latest "*" is remembered. On a mismatch it takes in one more character and matching
  // restarts behind it: "*ab" against "aab" fails at the second "a", resumes at position 1 and
  // succeeds.
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && Lower(pattern[p]) == Lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool EntryBypasses(std::string_view entry, std::string_view scheme, std::string_view host,
                   uint16_t port) {
  if (EqualNoCase(entry, "<local>"))
    return !host.empty() && host.find('.') == std::string_view::npos &&
           host.find(':') == std::string_view::npos;
  if (std::optional<std::string> only = SplitScheme(entry)) {
    // SplitScheme has lowered the entry's scheme, so this exact comparison relies on the caller's
    // being lower case.
    if (*only != scheme) return false;
  }
  std::string_view hostPattern = entry, portPattern;
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    if (close == std::string_view::npos) return false;
    hostPattern = entry.substr(1, close - 1);
    std::string_view rest = entry.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      portPattern = rest.substr(1);
    }
  } else if (size_t colon = entry.find(':');
             colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    // One colon: host and port. More: an IPv6 address written without brackets.
    hostPattern = entry.substr(0, colon);
    portPattern = entry.substr(colon + 1);
    if (portPattern.empty()) return false;
  }
  // Refuses "<-loopback>" and the like; "<local>" was answered above.
  if (hostPattern.empty() || hostPattern.front() == '<') return false;
  if (!portPattern.empty() && portPattern != "*") {
    std::optional<uint16_t> only = ParsePort(portPattern);
    if (!only || *only != port) return false;
  }
  return Matches(hostPattern, host);
}

}  // namespace

bool BypassesProxy(std::u16string_view bypass, std::string_view scheme, std::string_view host,
                   uint16_t port) {
  // Held in a variable because the entries point into it throughout the loop.
  const std::string list = Utf16ToUtf8(bypass);
  for (std::string_view entry : Entries(list))
    if (EntryBypasses(entry, scheme, host, port)) return true;
  return false;
}

std::vector<ProxyCandidate> ProxyCandidatesFor(std::u16string_view proxy,
                                               std::u16string_view bypass,
                                               std::string_view scheme, std::string_view host,
                                               uint16_t port) {
  const std::string list = Utf16ToUtf8(proxy);
  const std::vector<std::string_view> entries = Entries(list);
  // A default candidate has an empty Host, which means a direct connection.
  if (entries.empty() || BypassesProxy(bypass, scheme, host, port)) return {ProxyCandidate{}};
  std::vector<ProxyCandidate> candidates;
  auto add = [&candidates](ProxyCandidate c) {
    // A repeat keeps its first place: "a:80;DIRECT;A" gives a:80, then direct, since the host is
    // lowered and the port defaults to 80.
    if (std::find(candidates.begin(), candidates.end(), c) == candidates.end())
      candidates.push_back(std::move(c));
  };
  for (std::string_view entry : entries) {
    if (EqualNoCase(entry, "DIRECT") || EqualNoCase(entry, "direct://")) {
      add(ProxyCandidate{});
      continue;
    }
    // "scheme=": only for that scheme. An "=" after "://" or "@" is not one.
    size_t equals = entry.find('=');
    if (equals != std::string_view::npos && equals < entry.find_first_of(":/@")) {
      if (!EqualNoCase(entry.substr(0, equals), scheme)) continue;
      entry.remove_prefix(equals + 1);
    }
    if (std::optional<ProxyCandidate> candidate = ParseProxy(entry)) add(std::move(*candidate));
  }
  return candidates;
}

}  // namespace kadrix
