// Absolute http URLs as the client sends them, and the resolution of a Location
// reference against the current URL (RFC 3986, section 5).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kadrix::http {

struct Url {
  std::string Scheme;        // lower case: "http", "https" or another scheme with a port
  std::string Host;          // lower case reg-name or IPv4, or an IPv6 address without brackets
  bool HostIsIpv6 = false;
  uint16_t Port = 0;         // the named port, or the scheme's default
  std::string Path;          // percent-encoded, starts with "/" (an empty path reads "/")
  bool HasQuery = false;
  std::string Query;         // without the "?", percent-encoded

  // The default port of the scheme: 80 for http, 443 for https, 0 for the others.
  uint16_t DefaultPort() const;
  // Host as written in a URL or a Host header: [addr] for IPv6.
  std::string HostForUrl() const;
  // Host, plus ":" and the port when the port is not `defaultPort`.
  std::string Authority(uint16_t defaultPort) const;
  // Path, then "?" and the query when there is one.
  std::string Target() const;
  // scheme://host[:port]/path?query, the port shown when it is not the scheme's
  // default; never a user name or a password.
  std::string ToString() const;
  // Scheme, host and port: credentials are only ever sent to one origin.
  bool SameOrigin(const Url& other) const;

  bool operator==(const Url&) const = default;
};

// Parses an absolute URL (UTF-8). Backslashes are taken as slashes; surrounding
// whitespace is ignored; user information is dropped; the fragment is dropped;
// bytes outside printable ASCII in the path and query are percent-encoded. Returns
// nothing for a URL without a scheme or host, with a bad port, or whose scheme is
// neither http nor https and that names no port, or that names port 0.
std::optional<Url> ParseUrl(std::string_view text);

// Resolves `reference` (a Location value: absolute or relative) against `base`, as
// RFC 3986 section 5.2 does, dot segments removed. Returns nothing when the result
// is not a URL that ParseUrl accepts.
std::optional<Url> ResolveUrl(const Url& base, std::string_view reference);

}  // namespace kadrix::http
