// A proxy discovery for tests: answers with what the test set and records the
// addresses it was asked about.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proxy/proxy.h"

namespace kadrix::fakes {

class FakeProxyDiscovery : public ProxyDiscovery {
 public:
  // What the discovery sets; nullopt leaves the caller's text alone.
  std::optional<std::u16string> Proxy;
  std::optional<std::u16string> ProxyBypass;
  std::optional<std::u16string> AutoConfigURL;
  uint32_t Result = 0;

  std::vector<std::u16string> Asked;  // the URLs, in order

  uint32_t GetAutoProxy(const std::u16string& URL, std::u16string& proxy,
                        std::u16string& proxyBypass, std::u16string& autoConfigURL) override {
    Asked.push_back(URL);
    if (Proxy) proxy = *Proxy;
    if (ProxyBypass) proxyBypass = *ProxyBypass;
    if (AutoConfigURL) autoConfigURL = *AutoConfigURL;
    return Result;
  }
};

}  // namespace kadrix::fakes
