// Automatic proxy discovery: which proxy the system's settings name for a URL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kadrix {

class ProxyDiscovery {
 public:
  virtual ~ProxyDiscovery() = default;
  // Sets Proxy, ProxyBypass and AutoConfigURL as the system's settings and discovery
  // give them; a text that is not set keeps the caller's value. Returns 0 when the
  // discovery succeeded, otherwise the system's error code. Never throws.
  virtual uint32_t GetAutoProxy(const std::u16string& URL, std::u16string& Proxy,
                                std::u16string& ProxyBypass,
                                std::u16string& AutoConfigURL) = 0;
};

// WinHTTP on Windows, libproxy (in a short-lived child process) on Linux.
std::unique_ptr<ProxyDiscovery> MakeSystemProxyDiscovery();

}  // namespace kadrix
