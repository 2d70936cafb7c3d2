// Proxy discovery on Linux: libproxy, asked in a short-lived helper process
// (kadrix-proxy, installed beside kadrix).
//
// libproxy reads the user's settings -- the environment (http_proxy, no_proxy; a
// script as http_proxy=pac+http://host/proxy.pac, auto-detection as wpad://), and
// the desktop's settings where a libproxy plugin for the desktop is installed -- and
// runs the script or WPAD auto-detection. GetAutoProxy then:
//   - sets Proxy to the first proxy of the answer that the HTTP client can use:
//     "http://host:port" gives "host:port" (what follows the scheme is kept as it is,
//     so the caller's split at the first colon works); "direct://" gives an empty
//     Proxy (a direct connection). Schemes the client does not speak (socks://,
//     https://) are passed over. Result 0.
//   - leaves ProxyBypass and AutoConfigURL as the caller gave them: libproxy applies
//     the bypass list and the script itself and does not report them.
//   - on failure leaves all three texts as they are and returns an errno value:
//     ENOENT (no helper beside the program), ETIMEDOUT (no answer within the time
//     limit; the helper is killed), EPROTO (the helper failed or crashed),
//     EPROTONOSUPPORT (no proxy in the answer that the client can use), or the
//     error of starting the helper.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/proxy.h"

namespace kadrix {

// The proxy of a helper's answer (lines as libproxy writes them): "host:port", ""
// for a direct connection, nullopt when no line is usable.
std::optional<std::string> PickProxy(std::string_view answer);

// Discovery through the helper at `helper`, waiting at most `limit` for it.
std::unique_ptr<ProxyDiscovery> MakeHelperProxyDiscovery(std::filesystem::path helper,
                                                         std::chrono::milliseconds limit);

}  // namespace kadrix
