// The parts of WinHTTP that automatic proxy discovery uses (winhttp.dll). Declared
// here so that the discovery depends on nothing else of the WinHTTP headers.
#pragma once

#include <windows.h>

extern "C" {

typedef LPVOID HINTERNET;

#define WINHTTP_ACCESS_TYPE_NO_PROXY 1
#define WINHTTP_NO_PROXY_NAME nullptr
#define WINHTTP_NO_PROXY_BYPASS nullptr
#define WINHTTP_AUTOPROXY_AUTO_DETECT 0x00000001
#define WINHTTP_AUTOPROXY_CONFIG_URL 0x00000002
#define WINHTTP_AUTO_DETECT_TYPE_DHCP 0x00000001
#define WINHTTP_AUTO_DETECT_TYPE_DNS_A 0x00000002

// The current user's Internet proxy settings; the strings are freed with GlobalFree.
typedef struct {
  BOOL fAutoDetect;
  LPWSTR lpszAutoConfigUrl;
  LPWSTR lpszProxy;
  LPWSTR lpszProxyBypass;
} WINHTTP_CURRENT_USER_IE_PROXY_CONFIG;

typedef struct {
  DWORD dwFlags;
  DWORD dwAutoDetectFlags;
  LPCWSTR lpszAutoConfigUrl;
  LPVOID lpvReserved;
  DWORD dwReserved;
  BOOL fAutoLogonIfChallenged;
} WINHTTP_AUTOPROXY_OPTIONS;

// The proxy for one URL; the strings are freed with GlobalFree.
typedef struct {
  DWORD dwAccessType;
  LPWSTR lpszProxy;
  LPWSTR lpszProxyBypass;
} WINHTTP_PROXY_INFO;

__declspec(dllimport) BOOL WINAPI
WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* pProxyConfig);
__declspec(dllimport) HINTERNET WINAPI WinHttpOpen(LPCWSTR pszAgentW, DWORD dwAccessType,
                                                   LPCWSTR pszProxyW, LPCWSTR pszProxyBypassW,
                                                   DWORD dwFlags);
__declspec(dllimport) BOOL WINAPI WinHttpGetProxyForUrl(HINTERNET hSession, LPCWSTR lpcwszUrl,
                                                        WINHTTP_AUTOPROXY_OPTIONS* pAutoProxyOptions,
                                                        WINHTTP_PROXY_INFO* pProxyInfo);
__declspec(dllimport) BOOL WINAPI WinHttpSetTimeouts(HINTERNET hInternet, int nResolveTimeout,
                                                     int nConnectTimeout, int nSendTimeout,
                                                     int nReceiveTimeout);
__declspec(dllimport) BOOL WINAPI WinHttpCloseHandle(HINTERNET hInternet);

}  // extern "C"
