// What the system's proxy answer means for one address: the proxies to try, in order,
// and the direct connection where the answer allows it. One reader for both desktops:
// WinHTTP's texts (the user's static settings and the answers of its discovery) and
// libproxy's lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kadrix {

// One way to the server: through the HTTP proxy Host:Port, or directly (Host empty).
struct ProxyCandidate {
  std::string Host;  // a name or an address (IPv6 without brackets); empty: direct
  uint16_t Port = 0;
  bool Direct() const { return Host.empty(); }
  bool operator==(const ProxyCandidate&) const = default;
};

// The candidates that a proxy answer gives for an address with the lower-case
// `scheme` ("http", "https"), `host` (as a URL parser gives it: lower case, IPv6
// without brackets) and `port`, in the order to try them, each once.
//
// `proxy` is a list of entries separated by ";" or white space (line ends included):
//   - "host:port", "host" (port 80), "[v6]:port", with an optional "http://" before
//     and, from libproxy, user information ("user@") and a path, both ignored;
//   - "scheme=entry": the entry serves only addresses of that scheme (Windows'
//     per-scheme settings, "http=a:3128;https=b:3128"); an entry without "scheme="
//     serves every scheme;
//   - "DIRECT" or "direct://": a direct connection, at its place in the list.
// Entries that the client cannot use are passed over: SOCKS ("socks=", "socks://",
// "socks5://"), proxies spoken to over TLS ("https://"), other schemes' entries, a
// port that is not a decimal number in 1..65535, a host with characters that no
// host name or address has.
//
// An empty (or all-white) `proxy` is a direct connection. So is an address that the
// `bypass` list names (BypassesProxy). Otherwise an answer with nothing usable gives
// no candidate at all: the caller must not connect.
std::vector<ProxyCandidate> ProxyCandidatesFor(std::u16string_view proxy,
                                               std::u16string_view bypass,
                                               std::string_view scheme, std::string_view host,
                                               uint16_t port);

// Whether the bypass list names the address, as Windows reads its bypass list
// (ProxyOverride): entries separated by ";" or white space, compared without regard
// to letter case;
//   - "<local>": a host name without a dot (never an IP address);
//   - a host pattern where "*" stands for any run of characters ("*.corp.example",
//     "10.*", "127.0.0.1", "[::1]"), optionally after "scheme://" (then only for
//     that scheme) and before ":port" (then only for that port; "*" for any);
//   - "<-loopback>" and anything else unreadable name nothing.
bool BypassesProxy(std::u16string_view bypass, std::string_view scheme, std::string_view host,
                   uint16_t port);

}  // namespace kadrix
