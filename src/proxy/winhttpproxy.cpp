// GetAutoProxy on Windows: the current user's Internet settings, then, when they ask
// for it (or cannot be read), WinHTTP's discovery for the URL (auto-detection and/or
// the configuration script).
#include "proxy/winhttpproxy.h"

#include <string>

#include "proxy/proxy.h"

namespace kadrix {
namespace {

// Each step of the discovery's own connections (resolving, connecting, sending,
// receiving: fetching the script) ends after this, well inside the upload's bounds.
constexpr int kDiscoveryStepLimitMs = 10000;

// Takes a string that WinHTTP allocated: its text (empty for null), and frees it.
std::u16string Take(LPWSTR s) {
  if (!s) return {};
  std::u16string text(reinterpret_cast<const char16_t*>(s));
  GlobalFree(s);
  return text;
}

class WinHttpDiscovery : public ProxyDiscovery {
 public:
  uint32_t GetAutoProxy(const std::u16string& URL, std::u16string& Proxy,
                        std::u16string& ProxyBypass, std::u16string& AutoConfigURL) override {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = 0;
    options.dwAutoDetectFlags = 0;
    options.lpvReserved = nullptr;
    options.dwReserved = 0;
    uint32_t result = ERROR_SUCCESS;

    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
    std::wstring scriptUrl;
    if (WinHttpGetIEProxyConfigForCurrentUser(&user)) {
      const bool hasScript = user.lpszAutoConfigUrl && user.lpszAutoConfigUrl[0] != L'\0';
      if (hasScript) scriptUrl = user.lpszAutoConfigUrl;
      Proxy = Take(user.lpszProxy);
      ProxyBypass = Take(user.lpszProxyBypass);
      AutoConfigURL = Take(user.lpszAutoConfigUrl);
      if (user.fAutoDetect) {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
      }
      if (hasScript) {
        options.dwFlags += WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = scriptUrl.c_str();
      }
    } else {
      // The settings cannot be read: try auto-detection.
      options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }

    // Settings that ask for neither auto-detection nor a script are the answer
    // themselves: the static proxy (or none) and its bypass list.
    if (options.dwFlags == 0) return result;

    HINTERNET session = WinHttpOpen(L"WinHTTP AutoProxy/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session)
      WinHttpSetTimeouts(session, kDiscoveryStepLimitMs, kDiscoveryStepLimitMs,
                         kDiscoveryStepLimitMs, kDiscoveryStepLimitMs);
    options.fAutoLogonIfChallenged = TRUE;

    const std::wstring url(URL.begin(), URL.end());
    WINHTTP_PROXY_INFO info{};
    if (WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) {
      // The discovery's answer replaces the static proxy, and its bypass list (a
      // script's answer has none) the static one.
      Proxy = Take(info.lpszProxy);
      ProxyBypass = Take(info.lpszProxyBypass);
    } else {
      result = GetLastError();
    }
    if (session) WinHttpCloseHandle(session);
    return result;
  }
};

}  // namespace

std::unique_ptr<ProxyDiscovery> MakeSystemProxyDiscovery() {
  return std::make_unique<WinHttpDiscovery>();
}

}  // namespace kadrix
