// Proxy discovery on Linux: libproxy, asked in a short-lived helper process
// (kadrix-proxy, installed beside kadrix).
//
// libproxy reads the user's settings -- the environment (http_proxy, no_proxy; a
// script as http_proxy=pac+http://host/proxy.pac, auto-detection as wpad://), and
// the desktop's settings where a libproxy plugin for the desktop is installed -- and
// runs the script or WPAD auto-detection. GetAutoProxy then:
//   - sets Proxy to libproxy's whole answer, one entry a line, best first, as
//     libproxy writes them ("http://host:port", "socks://host:port", "direct://");
//     ProxyCandidatesFor (proxy_answer.h) reads it. Result 0.
//   - leaves ProxyBypass and AutoConfigURL as the caller gave them: libproxy applies
//     the bypass list and the script itself and does not report them.
//   - on failure leaves all three texts as they are and returns an errno value:
//     ENOENT (no helper beside the program), ETIMEDOUT (no answer within the time
//     limit; the helper is killed), EPROTO (the helper failed, crashed or gave no
//     answer), or the error of starting the helper.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "proxy/proxy.h"

namespace kadrix {

// A helper's answer as the proxy text: its lines, without empty ones and without
// trailing spaces or CR, separated by LF.
std::string ProxyList(std::string_view answer);

// Discovery through the helper at `helper`, waiting at most `limit` for it.
std::unique_ptr<ProxyDiscovery> MakeHelperProxyDiscovery(std::filesystem::path helper,
                                                         std::chrono::milliseconds limit);

}  // namespace kadrix
