// TLS on Windows: SChannel through SSPI, over any Connection. The handshake's and
// the records' bytes go through the transport's own Send and Receive, so its limits
// and its cancel hook apply. SChannel is told not to validate the server itself;
// the chain is built with CryptoAPI and checked here, the host name by the SSL
// policy (a DNS name) or by the certificate's IP addresses (an IP literal).
// The order of the Windows headers matters.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#define SECURITY_WIN32
// dwUrlRetrievalTimeout of CERT_CHAIN_PARA.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
// SCH_CREDENTIALS and TLS_PARAMETERS (they name UNICODE_STRING).
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
// subauth.h first
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/schannel_settings.h"
#include "http/tls.h"
#include "http/tls_share.h"

namespace kadrix::http {
namespace {

// Bounds of the handshake: a server that sends anything but TLS, or TLS that never
// completes, is given up on after this many bytes or rounds.
constexpr size_t kMaxHandshakeBytes = 512 * 1024;
constexpr int kMaxHandshakeRounds = 64;
// Bound of a renegotiation (or a post-handshake message of TLS 1.3).
constexpr int kMaxRenegotiations = 16;
// The SSL policy's "ignore the name" check flag (wininet.h, not included here).
constexpr DWORD kIgnoreCertName = 0x00001000;

// One line on the debugger output: why the connection to `host` failed.
void Report(const std::string& host, const std::string& reason) {
  const std::string line = "kadrix: TLS with " + host + ": " + reason + "\n";
  OutputDebugStringA(line.c_str());
}

std::string Hex(unsigned long code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", code);
  return text;
}

// Own texts for the SSPI status codes of a handshake or a record: FormatMessage has
// none for them on every system.
std::string StatusText(SECURITY_STATUS status) {
  switch (status) {
    case SEC_E_ALGORITHM_MISMATCH:
      return "no common protocol version or cipher";
    case SEC_E_UNSUPPORTED_FUNCTION:
      return "protocol version not supported";
    case SEC_E_ILLEGAL_MESSAGE:
      return "the server sent a message that is not valid TLS";
    case SEC_E_DECRYPT_FAILURE:
      return "a record could not be decrypted";
    case SEC_E_MESSAGE_ALTERED:
      return "a record was altered";
    case SEC_E_INVALID_TOKEN:
      return "the server's data is not valid TLS";
    case SEC_E_INTERNAL_ERROR:
      return "internal error of the TLS provider";
    case SEC_E_NO_CREDENTIALS:
      return "no credentials";
    case SEC_E_WRONG_PRINCIPAL:
      return "the certificate does not match the host name";
    case SEC_E_CERT_EXPIRED:
      return "certificate expired";
    case SEC_E_UNTRUSTED_ROOT:
      return "certificate not trusted";
    case SEC_E_CONTEXT_EXPIRED:
      return "the connection was closed";
    case SEC_E_INSUFFICIENT_MEMORY:
      return "out of memory";
    default:
      return "error " + Hex(static_cast<unsigned long>(status));
  }
}

// The first error bit of a chain's trust status, as a reason.
std::string ChainErrorText(DWORD bits) {
  static const struct {
    DWORD bit;
    const char* text;
  } kTexts[] = {
      {CERT_TRUST_IS_NOT_TIME_VALID, "certificate expired or not yet valid"},
      {CERT_TRUST_IS_REVOKED, "certificate revoked"},
      {CERT_TRUST_IS_NOT_SIGNATURE_VALID, "certificate signature is not valid"},
      {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "certificate not valid for server authentication"},
      {CERT_TRUST_IS_UNTRUSTED_ROOT, "certificate not trusted: self-signed or unknown root"},
      {CERT_TRUST_IS_PARTIAL_CHAIN,
       "certificate not trusted: unable to get local issuer certificate"},
      {CERT_TRUST_IS_CYCLIC, "certificate not trusted: the chain is cyclic"},
      {CERT_TRUST_INVALID_EXTENSION, "certificate has an invalid extension"},
      {CERT_TRUST_INVALID_POLICY_CONSTRAINTS, "certificate violates policy constraints"},
      {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, "certificate not trusted: an issuer is not a CA"},
      {CERT_TRUST_INVALID_NAME_CONSTRAINTS, "certificate violates name constraints"},
      {CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT,
       "certificate has unsupported name constraints"},
      {CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT, "certificate has undefined name constraints"},
      {CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT, "certificate violates name constraints"},
      {CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT, "certificate violates name constraints"},
      {CERT_TRUST_IS_OFFLINE_REVOCATION, "certificate revocation status unknown"},
      {CERT_TRUST_REVOCATION_STATUS_UNKNOWN, "certificate revocation status unknown"},
      {CERT_TRUST_IS_EXPLICIT_DISTRUST, "certificate explicitly distrusted"},
  };
  for (const auto& t : kTexts)
    if (bits & t.bit) return t.text;
  return "certificate not trusted (chain status " + Hex(bits) + ")";
}

// The SSL policy's verdict, as a reason.
std::string PolicyErrorText(DWORD error, const std::string& host) {
  switch (error) {
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return "certificate does not match host name '" + host + "'";
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return "certificate expired or not yet valid";
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
      return "certificate not trusted: self-signed or unknown root";
    case static_cast<DWORD>(CERT_E_CHAINING):
      return "certificate not trusted: unable to get local issuer certificate";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return "certificate not valid for server authentication";
    case static_cast<DWORD>(CERT_E_REVOKED):
    case static_cast<DWORD>(CRYPT_E_REVOKED):
      return "certificate revoked";
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
      return "certificate signature is not valid";
    case static_cast<DWORD>(CERT_E_ROLE):
      return "certificate not trusted: an issuer is not a CA";
    default:
      return "certificate rejected (" + Hex(error) + ")";
  }
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) throw SocketError("host name is not valid text");
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// The address bytes of an IP literal ("127.0.0.1", "::1" or "[::1]"); empty for a
// name.
std::vector<unsigned char> IpBytes(const std::string& host) {
  std::string h = host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  in_addr v4;
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) {
    const auto* p = reinterpret_cast<const unsigned char*>(&v4);
    return {p, p + 4};
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    const auto* p = reinterpret_cast<const unsigned char*>(&v6);
    return {p, p + 16};
  }
  return {};
}

// True when the certificate's subject alternative names hold the address `ip`.
bool CertificateHasIp(PCCERT_CONTEXT cert, const std::vector<unsigned char>& ip) {
  PCERT_EXTENSION ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                          cert->pCertInfo->rgExtension);
  if (!ext) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData,
                           ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
    return false;
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
    found = e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && e.IPAddress.cbData == ip.size() &&
            std::memcmp(e.IPAddress.pbData, ip.data(), ip.size()) == 0;
  }
  LocalFree(names);
  return found;
}

struct CertFree {
  void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
struct ChainFree {
  void operator()(PCCERT_CHAIN_CONTEXT c) const { CertFreeCertificateChain(c); }
};

class SchannelConnection : public Connection {
 public:
  SchannelConnection(std::unique_ptr<Connection> transport, const std::string& host)
      : transport_(std::move(transport)), host_(host), ip_(IpBytes(host)) {
    SecInvalidateHandle(&cred_);
    SecInvalidateHandle(&context_);
    try {
      AcquireCredentials();
      Handshake(kMaxHandshakeRounds);
      CheckProtocol();
      VerifyServer();
      if (QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK)
        Fail("cannot read the record sizes of the connection");
      record_.resize(sizes_.cbHeader + sizes_.cbMaximumMessage + sizes_.cbTrailer);
    } catch (const SocketError& e) {
      // What went wrong below TLS (a timeout, a reset) is reported here too.
      if (!reported_) Report(host_, e.what());
      Release();
      throw;
    } catch (...) {
      Release();
      throw;
    }
  }

  ~SchannelConnection() override { Release(); }
  SchannelConnection(const SchannelConnection&) = delete;
  SchannelConnection& operator=(const SchannelConnection&) = delete;

  // Sends `data` in records of at most the connection's maximum message size. Each
  // record is encrypted in a buffer of one record (SChannel encrypts in place, and
  // the caller's bytes are not ours to change) and goes out in one transport send.
  void Send(const void* data, size_t size) override {
    const char* p = static_cast<const char*>(data);
    plainGiven_ += size;
    while (size > 0) {
      const size_t chunk = std::min<size_t>(size, sizes_.cbMaximumMessage);
      char* base = record_.data();
      std::memcpy(base + sizes_.cbHeader, p, chunk);
      SecBuffer buffers[4] = {
          {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, base},
          {static_cast<unsigned long>(chunk), SECBUFFER_DATA, base + sizes_.cbHeader},
          {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, base + sizes_.cbHeader + chunk},
          {0, SECBUFFER_EMPTY, nullptr},
      };
      SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
      SECURITY_STATUS status = EncryptMessage(&context_, 0, &desc, 0);
      if (status != SEC_E_OK) Fail("cannot encrypt a record: " + StatusText(status));
      // The record is header, data and trailer, back to back; the trailer may be
      // shorter than its maximum.
      const size_t record = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
      share_.CipherGiven(record, plainGiven_ - size + chunk);
      transport_->Send(base, record);
      p += chunk;
      size -= chunk;
    }
  }

  bool FollowAcknowledgements(std::function<void(uint64_t)> unacknowledged) override {
    return transport_->FollowAcknowledgements(
        [this, follow = std::move(unacknowledged)](uint64_t cipher) {
          follow(share_.PlainUnacknowledged(cipher, plainGiven_));
        });
  }

  size_t Receive(void* data, size_t size) override {
    if (size == 0) return 0;
    for (;;) {
      if (plainPos_ < plain_.size()) {
        const size_t n = std::min(size, plain_.size() - plainPos_);
        std::memcpy(data, plain_.data() + plainPos_, n);
        plainPos_ += n;
        return n;
      }
      if (closed_) return 0;
      DecryptOne();
    }
  }

 private:
  // Reports `reason` and throws it.
  [[noreturn]] void Fail(const std::string& reason) {
    reported_ = true;
    Report(host_, reason);
    throw SocketError(reason);
  }

  // SCH_CREDENTIALS first: the only way to TLS 1.3 (Windows 11, Server 2022). Systems
  // that refuse it get SCHANNEL_CRED, with TLS 1.3 where they take it there, else TLS
  // 1.2 alone.
  void AcquireCredentials() {
    TimeStamp expiry;
    auto acquire = [&](void* data) {
      return AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                       SECPKG_CRED_OUTBOUND, nullptr, data, nullptr, nullptr,
                                       &cred_, &expiry);
    };
    SCH_CREDENTIALS modern;
    TLS_PARAMETERS tls;
    PrepareCredentials(modern, tls);
    SECURITY_STATUS status = acquire(&modern);
    if (status != SEC_E_OK) {
      SCHANNEL_CRED legacy;
      PrepareLegacyCredentials(legacy, kClientProtocols);
      status = acquire(&legacy);
      if (status != SEC_E_OK) {
        PrepareLegacyCredentials(legacy, SP_PROT_TLS1_2_CLIENT);
        status = acquire(&legacy);
      }
    }
    if (status != SEC_E_OK) Fail("cannot set up TLS: " + StatusText(status));
    haveCred_ = true;
  }

  // Sends an SSPI output token and frees it.
  void SendToken(SecBuffer& token) {
    if (!token.pvBuffer) return;
    std::unique_ptr<void, decltype(&FreeContextBuffer)> owned(token.pvBuffer, FreeContextBuffer);
    const unsigned long n = token.cbBuffer;
    token.pvBuffer = nullptr;
    token.cbBuffer = 0;
    if (n > 0) {
      share_.CipherGiven(n, plainGiven_);
      transport_->Send(owned.get(), n);
    }
  }

  // Reads more handshake bytes into in_; throws when the server closes or when the
  // handshake's byte budget is spent.
  void ReadHandshake(size_t& budget) {
    if (budget == 0) Fail("the server's handshake is too long (is it a TLS server?)");
    const size_t want = std::min<size_t>(budget, 16 * 1024);
    const size_t old = in_.size();
    in_.resize(old + want);
    size_t n = 0;
    try {
      n = transport_->Receive(in_.data() + old, want);
    } catch (...) {
      in_.resize(old);
      throw;
    }
    in_.resize(old + n);
    if (n == 0) Fail("the server closed the connection during the TLS handshake");
    budget -= n;
    // A TLS server's first bytes are a record header (handshake or alert, version
    // 3.x). Anything else, such as an HTTP reply, is not TLS: give up now rather
    // than let the provider wait for a record that never completes.
    if (!sawServerBytes_ && in_.size() >= 2) {
      sawServerBytes_ = true;
      const auto type = static_cast<unsigned char>(in_[0]);
      const auto major = static_cast<unsigned char>(in_[1]);
      if ((type != 0x16 && type != 0x15) || major != 3) Fail("the server does not speak TLS");
    }
  }

  // The handshake loop, first or renegotiated: runs InitializeSecurityContext until
  // it completes, for at most `rounds` rounds and kMaxHandshakeBytes bytes. Bytes
  // past the handshake stay in in_ for the records.
  void Handshake(int rounds) {
    const bool first = !SecIsValidHandle(&context_);
    const std::wstring target = ip_.empty() ? Wide(host_) : std::wstring();
    const unsigned long request = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                  ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                                  ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                  ISC_REQ_MANUAL_CRED_VALIDATION;
    size_t budget = kMaxHandshakeBytes;
    // A renegotiation starts from the bytes that came with its request, or reads.
    bool needInput = true;
    bool started = !first;
    for (int round = 0;; ++round) {
      if (round >= rounds) Fail("the TLS handshake does not end (is it a TLS server?)");
      if (started && needInput && in_.empty()) ReadHandshake(budget);
      SecBuffer inBuffers[2] = {
          {static_cast<unsigned long>(in_.size()), SECBUFFER_TOKEN,
           in_.empty() ? nullptr : in_.data()},
          {0, SECBUFFER_EMPTY, nullptr},
      };
      SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBuffers};
      SecBuffer outBuffers[1] = {{0, SECBUFFER_TOKEN, nullptr}};
      SecBufferDesc outDesc{SECBUFFER_VERSION, 1, outBuffers};
      unsigned long attributes = 0;
      TimeStamp expiry;
      SECURITY_STATUS status = InitializeSecurityContextW(
          &cred_, started ? &context_ : nullptr,
          target.empty() ? nullptr : const_cast<wchar_t*>(target.c_str()), request, 0, 0,
          started ? &inDesc : nullptr, 0, started ? nullptr : &context_, &outDesc, &attributes,
          &expiry);
      if (!started) {
        started = true;
        needInput = true;
        if (status != SEC_I_CONTINUE_NEEDED && status != SEC_E_OK) {
          SendTokenQuietly(outBuffers[0]);
          Fail("TLS handshake failed: " + StatusText(status));
        }
        SendToken(outBuffers[0]);
        continue;
      }
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        SendTokenQuietly(outBuffers[0]);
        ReadHandshake(budget);
        continue;
      }
      if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
        // The server asks for a client certificate: it gets none, and the same
        // input is offered again.
        SendToken(outBuffers[0]);
        needInput = false;
        continue;
      }
      if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
        SendToken(outBuffers[0]);
        // What the provider did not take belongs to the next step (or, at the end,
        // to the first records).
        if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0 &&
            inBuffers[1].cbBuffer <= in_.size())
          in_.erase(in_.begin(), in_.end() - inBuffers[1].cbBuffer);
        else
          in_.clear();
        if (status == SEC_E_OK) return;
        needInput = true;
        continue;
      }
      SendTokenQuietly(outBuffers[0]);
      Fail("TLS handshake failed: " + StatusText(status));
    }
  }

  // Sends an alert the provider made for a failed handshake, if the transport
  // takes it; the handshake's own error is what counts.
  void SendTokenQuietly(SecBuffer& token) {
    try {
      SendToken(token);
    } catch (const SocketError&) {
    }
  }

  void CheckProtocol() {
    SecPkgContext_ConnectionInfo info{};
    if (QueryContextAttributesW(&context_, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK)
      Fail("cannot read the negotiated TLS version");
    const DWORD allowed = SP_PROT_TLS1_2 | SP_PROT_TLS1_3;
    if (!(info.dwProtocol & allowed))
      Fail("the server's TLS version is below 1.2 (protocol " + Hex(info.dwProtocol) + ")");
  }

  // The server's certificate: a chain to a trusted root, valid for server
  // authentication, with no error at all; then the host name by the SSL policy, or
  // an IP literal against the certificate's IP addresses. An issuer that the server
  // left out is fetched from its AIA address, as every Windows program does, each
  // fetch bounded (PrepareServerChain); revocation is not checked.
  void VerifyServer() {
    PCCERT_CONTEXT raw = nullptr;
    if (QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &raw) != SEC_E_OK ||
        !raw)
      Fail("the server sent no certificate");
    std::unique_ptr<const CERT_CONTEXT, CertFree> cert(raw);

    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA para;
    const DWORD flags = PrepareServerChain(para, usages);
    PCCERT_CHAIN_CONTEXT rawChain = nullptr;
    if (!CertGetCertificateChain(nullptr, cert.get(), nullptr, cert->hCertStore, &para, flags,
                                 nullptr, &rawChain) ||
        !rawChain)
      Fail("cannot build the certificate chain (" + Hex(GetLastError()) + ")");
    std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(rawChain);
    if (chain->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR)
      Fail(ChainErrorText(chain->TrustStatus.dwErrorStatus));

    std::wstring name = ip_.empty() ? Wide(host_) : std::wstring();
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    // An IP literal is matched below: the SSL policy matches names only.
    ssl.fdwChecks = ip_.empty() ? 0 : kIgnoreCertName;
    ssl.pwszServerName = name.empty() ? nullptr : name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS verdict{};
    verdict.cbSize = sizeof verdict;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &verdict))
      Fail("cannot check the certificate (" + Hex(GetLastError()) + ")");
    if (verdict.dwError != 0) Fail(PolicyErrorText(verdict.dwError, host_));
    if (!ip_.empty() && !CertificateHasIp(cert.get(), ip_))
      Fail("certificate does not match host address '" + host_ + "'");
  }

  // Decrypts the next record into plain_, reading from the transport as needed.
  // Sets closed_ when the server has ended the connection.
  void DecryptOne() {
    for (;;) {
      if (!in_.empty()) {
        // An alert record (TLS 1.2 shows the type in clear): some providers answer a
        // close_notify with success and no data rather than with "context expired".
        const bool alert = static_cast<unsigned char>(in_[0]) == 0x15;
        SecBuffer buffers[4] = {
            {static_cast<unsigned long>(in_.size()), SECBUFFER_DATA, in_.data()},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
        };
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        SECURITY_STATUS status = DecryptMessage(&context_, &desc, 0, nullptr);
        if (status == SEC_E_OK || status == SEC_I_RENEGOTIATE || status == SEC_I_CONTEXT_EXPIRED) {
          plain_.clear();
          plainPos_ = 0;
          std::vector<char> extra;
          for (const SecBuffer& b : buffers) {
            if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0)
              plain_.assign(static_cast<char*>(b.pvBuffer),
                            static_cast<char*>(b.pvBuffer) + b.cbBuffer);
            else if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0 && b.cbBuffer <= in_.size())
              extra.assign(in_.end() - b.cbBuffer, in_.end());
          }
          in_.swap(extra);
          if (status == SEC_I_CONTEXT_EXPIRED || (alert && plain_.empty())) {
            closed_ = true;
            return;
          }
          if (status == SEC_I_RENEGOTIATE) {
            // A new handshake, or a message of TLS 1.3 after the handshake: the
            // provider takes the bytes that follow, then the records go on.
            if (++renegotiations_ > kMaxRenegotiations) Fail("the server renegotiates without end");
            Handshake(kMaxHandshakeRounds);
            VerifyServer();
          }
          if (!plain_.empty()) return;
          continue;
        }
        if (status != SEC_E_INCOMPLETE_MESSAGE)
          Fail("cannot decrypt a record: " + StatusText(status));
      }
      // A record is at most header, maximum message and trailer.
      const size_t limit = sizes_.cbHeader + sizes_.cbMaximumMessage + sizes_.cbTrailer;
      if (in_.size() >= limit) Fail("the server sent a record that is too long");
      const size_t old = in_.size();
      in_.resize(limit);
      size_t n = 0;
      try {
        n = transport_->Receive(in_.data() + old, limit - old);
      } catch (...) {
        in_.resize(old);
        throw;
      }
      in_.resize(old + n);
      if (n == 0) {
        if (old != 0) Fail("the server closed the connection in the middle of a record");
        closed_ = true;
        return;
      }
    }
  }

  // No close_notify is sent: that would be one more wait on a peer that may have
  // stopped reading, and the server learns of the end from the closed connection.
  void Release() {
    if (SecIsValidHandle(&context_)) DeleteSecurityContext(&context_);
    if (haveCred_) FreeCredentialsHandle(&cred_);
    SecInvalidateHandle(&context_);
    haveCred_ = false;
  }

  std::unique_ptr<Connection> transport_;
  CiphertextShare share_;    // maps the transport's acknowledgements onto our plaintext
  uint64_t plainGiven_ = 0;  // plaintext bytes given to Send
  std::string host_;
  std::vector<unsigned char> ip_;
  CredHandle cred_;
  CtxtHandle context_;
  bool haveCred_ = false;
  bool sawServerBytes_ = false;
  bool closed_ = false;
  bool reported_ = false;
  int renegotiations_ = 0;
  SecPkgContext_StreamSizes sizes_{};
  std::vector<char> in_;     // received bytes not yet taken by the provider
  std::vector<char> plain_;  // decrypted bytes not yet handed out, from plainPos_
  size_t plainPos_ = 0;
  std::vector<char> record_;  // one outgoing record
};

}  // namespace

std::unique_ptr<Connection> StartTls(std::unique_ptr<Connection> transport,
                                     const std::string& host) {
  return std::make_unique<SchannelConnection>(std::move(transport), host);
}

}  // namespace kadrix::http
