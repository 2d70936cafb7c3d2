// The settings with which Windows checks a server: what the chain engine and SChannel
// are asked for.
// The order of the Windows headers matters.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#define SECURITY_WIN32
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
// SCH_CREDENTIALS and TLS_PARAMETERS (they name UNICODE_STRING).
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>
#include "http/schannel_settings.h"
// clang-format on

#include <gtest/gtest.h>

#include <cstddef>

namespace kadrix::http {
namespace {

// A missing intermediate may be fetched from its AIA address (no cache-only flag), for
// a few seconds at most, and revocation stays unchecked.
TEST(SchannelSettings, TheChainMayFetchAMissingIssuerForAFewSecondsWithoutRevocation) {
  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA para;
  const DWORD flags = PrepareServerChain(para, usages);
  EXPECT_EQ(flags & CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, 0u);
  EXPECT_EQ(flags & (CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CHAIN |
                     CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT |
                     CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY),
            0u);
  EXPECT_EQ(flags & CERT_CHAIN_DISABLE_AIA, 0u);
  // The retrieval bound is read only when cbSize covers it.
  EXPECT_EQ(para.cbSize, sizeof(CERT_CHAIN_PARA));
  EXPECT_GE(para.cbSize, offsetof(CERT_CHAIN_PARA, dwUrlRetrievalTimeout) + sizeof(DWORD));
  EXPECT_GE(para.dwUrlRetrievalTimeout, 1000u);
  EXPECT_LE(para.dwUrlRetrievalTimeout, 10000u);
  EXPECT_EQ(para.RequestedUsage.dwType, static_cast<DWORD>(USAGE_MATCH_TYPE_AND));
  ASSERT_EQ(para.RequestedUsage.Usage.cUsageIdentifier, 1u);
  EXPECT_STREQ(para.RequestedUsage.Usage.rgpszUsageIdentifier[0], szOID_PKIX_KP_SERVER_AUTH);
}

// TLS 1.3 is asked for through SCH_CREDENTIALS: version 5, every protocol disabled but
// the client's TLS 1.2 and 1.3; the fallback structure enables what it is given.
TEST(SchannelSettings, CredentialsAskForTls12And13Only) {
  SCH_CREDENTIALS cred;
  TLS_PARAMETERS tls;
  PrepareCredentials(cred, tls);
  EXPECT_EQ(cred.dwVersion, 5u);
  EXPECT_EQ(cred.dwVersion, static_cast<DWORD>(SCH_CREDENTIALS_VERSION));
  ASSERT_EQ(cred.cTlsParameters, 1u);
  ASSERT_EQ(cred.pTlsParameters, &tls);
  const DWORD enabled = ~tls.grbitDisabledProtocols;
  EXPECT_EQ(enabled, static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT));
  EXPECT_EQ(cred.cCreds, 0u);
  EXPECT_EQ(tls.cAlpnIds, 0u);
  const DWORD flags =
      SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  EXPECT_EQ(cred.dwFlags, flags);

  SCHANNEL_CRED legacy;
  PrepareLegacyCredentials(legacy, SP_PROT_TLS1_2_CLIENT);
  EXPECT_EQ(legacy.dwVersion, static_cast<DWORD>(SCHANNEL_CRED_VERSION));
  EXPECT_EQ(legacy.grbitEnabledProtocols, static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT));
  EXPECT_EQ(legacy.dwFlags, flags);
}

}  // namespace
}  // namespace kadrix::http
