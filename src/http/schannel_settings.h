// The settings with which SChannel and CryptoAPI check a server on Windows, apart from
// the calls that use them (tls_schannel.cpp), so that tests can read them.
// Include after windows.h, with SECURITY_WIN32, CERT_CHAIN_PARA_HAS_EXTRA_FIELDS and
// SCHANNEL_USE_BLACKLISTS defined before subauth.h, schannel.h and wincrypt.h.
#pragma once

#include <chrono>

namespace kadrix::http {

// How long building a chain may wait for one download of a missing issuer (from the
// address that a certificate's Authority Information Access names), within the
// connection's own time limits.
constexpr std::chrono::milliseconds kChainUrlRetrieval{5000};

// The chain of a server's certificate: issuers valid for server authentication
// (`usages` holds szOID_PKIX_KP_SERVER_AUTH and outlives `para`); an issuer that the
// server did not send and the system does not have is fetched from its AIA address,
// each fetch bounded by kChainUrlRetrieval. Revocation is not checked (no
// CERT_CHAIN_REVOCATION_CHECK_* flag), so no CRL or OCSP responder is waited for.
// Returns the flags for CertGetCertificateChain.
inline DWORD PrepareServerChain(CERT_CHAIN_PARA& para, LPSTR (&usages)[1]) {
  para = CERT_CHAIN_PARA{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  para.dwUrlRetrievalTimeout = static_cast<DWORD>(kChainUrlRetrieval.count());
  return 0;
}

// The TLS versions that a client may speak: 1.2 and 1.3.
constexpr DWORD kClientProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
// What every credential of ours asks: the chain is checked by us (VerifyServer), no
// client certificate is offered, and only strong ciphers are used.
constexpr DWORD kCredentialFlags =
    SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;

// SCH_CREDENTIALS (Windows 10 1809 and later), the structure through which SChannel
// negotiates TLS 1.3: every protocol but kClientProtocols disabled. `tls` outlives
// `cred`.
inline void PrepareCredentials(SCH_CREDENTIALS& cred, TLS_PARAMETERS& tls) {
  tls = TLS_PARAMETERS{};
  tls.grbitDisabledProtocols = ~kClientProtocols;
  cred = SCH_CREDENTIALS{};
  cred.dwVersion = SCH_CREDENTIALS_VERSION;
  cred.dwFlags = kCredentialFlags;
  cred.cTlsParameters = 1;
  cred.pTlsParameters = &tls;
}

// SCHANNEL_CRED, for systems that refuse SCH_CREDENTIALS: `protocols` enabled.
inline void PrepareLegacyCredentials(SCHANNEL_CRED& cred, DWORD protocols) {
  cred = SCHANNEL_CRED{};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  cred.grbitEnabledProtocols = protocols;
  cred.dwFlags = kCredentialFlags;
}

}  // namespace kadrix::http
