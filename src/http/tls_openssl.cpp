// TLS over any Connection with OpenSSL 3: the records travel through the transport's
// own Send and Receive (a BIO of our own), so its inactivity limit and its cancel hook
// hold during the handshake and the upload alike. Built as the kadrix-tls module
// (tls_module.h), so that OpenSSL is loaded only when an https address is used.
#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>

#include "http/tls.h"
#include "http/tls_module.h"
#include "http/tls_share.h"

namespace kadrix::http {
namespace {

// The largest plaintext that one TLS record carries.
constexpr size_t kRecordBytes = 16 * 1024;

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

// What the transport did wrong inside a call of OpenSSL: OpenSSL is C, so the
// exception is kept here and thrown again once OpenSSL has returned.
struct TransportState {
  Connection* transport = nullptr;
  std::exception_ptr error;
  CiphertextShare share;
  uint64_t plainEnd = 0;  // the plaintext that the records being written carry, up to here
};

int TransportWrite(BIO* bio, const char* data, int size) {
  auto* state = static_cast<TransportState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (size <= 0) return 0;
  if (state->error) return -1;
  try {
    state->share.CipherGiven(static_cast<uint64_t>(size), state->plainEnd);
    state->transport->Send(data, static_cast<size_t>(size));
    return size;
  } catch (...) {
    state->error = std::current_exception();
    return -1;
  }
}

int TransportRead(BIO* bio, char* data, int size) {
  auto* state = static_cast<TransportState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (size <= 0) return 0;
  if (state->error) return -1;
  try {
    size_t got = state->transport->Receive(data, static_cast<size_t>(size));
    if (got == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    return static_cast<int>(got);
  } catch (...) {
    state->error = std::current_exception();
    return -1;
  }
}

long TransportCtrl(BIO*, int cmd, long, void*) {
  // Writes go straight to the transport: nothing to flush.
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

const BIO_METHOD* TransportMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kadrix transport");
    if (m) {
      BIO_meth_set_write(m, TransportWrite);
      BIO_meth_set_read(m, TransportRead);
      BIO_meth_set_ctrl(m, TransportCtrl);
    }
    return m;
  }();
  return method;
}

// One context for the process: the system's trust store (SSL_CERT_FILE and
// SSL_CERT_DIR are honoured), the peer verified, TLS 1.2 at least.
SSL_CTX* SharedContext() {
  static std::mutex lock;
  static std::unique_ptr<SSL_CTX, SslCtxFree> context;
  std::lock_guard<std::mutex> guard(lock);
  if (context) return context.get();
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return nullptr;
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) return nullptr;
  if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) return nullptr;
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // A server that closes without close_notify ends the reply like a plain close;
  // the HTTP framing above tells a cut body from a whole one.
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_AUTO_RETRY);
  context = std::move(ctx);
  return context.get();
}

bool IsIpLiteral(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Why the certificate was refused, in the words the user's administrator searches for.
std::string VerifyReason(long result) {
  const std::string text = X509_verify_cert_error_string(result);
  switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return "certificate not trusted: " + text;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "certificate is not yet valid";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "host name mismatch";
    default:
      return "certificate refused: " + text;
  }
}

// Why a handshake failed that the certificate check did not stop.
std::string HandshakeReason(unsigned long error) {
  if (error == 0) return "the server ended the handshake";
  if (ERR_GET_LIB(error) == ERR_LIB_SSL) {
    switch (ERR_GET_REASON(error)) {
      case SSL_R_WRONG_VERSION_NUMBER:
      case SSL_R_PACKET_LENGTH_TOO_LONG:
      case SSL_R_HTTP_REQUEST:
      case SSL_R_HTTPS_PROXY_REQUEST:
        return "not a TLS server";
      case SSL_R_UNSUPPORTED_PROTOCOL:
      case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
      case SSL_R_NO_PROTOCOLS_AVAILABLE:
        return "protocol version too old";
      case SSL_R_UNEXPECTED_EOF_WHILE_READING:
        return "the server closed the connection during the handshake";
      default:
        break;
    }
  }
  char text[256];
  ERR_error_string_n(error, text, sizeof text);
  return std::string("handshake failed: ") + text;
}

[[noreturn]] void Fail(const std::string& host, const std::string& reason) {
  std::fprintf(stderr, "kadrix: TLS with %s: %s\n", host.c_str(), reason.c_str());
  throw SocketError(reason);
}

class TlsConnection : public Connection {
 public:
  explicit TlsConnection(std::unique_ptr<Connection> transport) : transport_(std::move(transport)) {
    state_.transport = transport_.get();
  }

  ~TlsConnection() override {
    // A polite close_notify when the connection is sound; the transport's failure
    // here is of no interest any more, and so is what it tells of acknowledgements
    // (whoever followed them may be gone).
    transport_->FollowAcknowledgements({});
    if (ssl_ && handshaken_ && !state_.error) SSL_shutdown(ssl_.get());
    ERR_clear_error();
  }

  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  void Handshake(const std::string& host) {
    ERR_clear_error();
    SSL_CTX* ctx = SharedContext();
    if (!ctx) Fail(host, "TLS is not available: " + LastError());
    ssl_.reset(SSL_new(ctx));
    BIO* bio = TransportMethod() ? BIO_new(TransportMethod()) : nullptr;
    if (!ssl_ || !bio) {
      BIO_free(bio);
      Fail(host, "TLS is not available: " + LastError());
    }
    BIO_set_data(bio, &state_);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_.get(), bio, bio);

    if (IsIpLiteral(host)) {
      // An address is checked against the certificate's IP addresses; no SNI.
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), host.c_str()) != 1)
        Fail(host, "cannot check the address " + host);
    } else {
      SSL_set_hostflags(ssl_.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (SSL_set1_host(ssl_.get(), host.c_str()) != 1 ||
          SSL_set_tlsext_host_name(ssl_.get(), host.c_str()) != 1)
        Fail(host, "cannot check the host name " + host);
    }

    const int done = SSL_connect(ssl_.get());
    const long verified = SSL_get_verify_result(ssl_.get());
    if (done != 1) {
      RethrowTransport(host);
      // A refused certificate ends the handshake with the verify result set.
      if (verified != X509_V_OK) Fail(host, VerifyReason(verified));
      Fail(host, HandshakeReason(ERR_peek_last_error()));
    }
    // Both must agree: a handshake that completed without a verified peer is refused.
    if (verified != X509_V_OK) Fail(host, VerifyReason(verified));
    X509* peer = SSL_get0_peer_certificate(ssl_.get());
    if (!peer) Fail(host, "the server sent no certificate");
    if (SSL_version(ssl_.get()) < TLS1_2_VERSION) Fail(host, "protocol version too old");
    handshaken_ = true;
    ERR_clear_error();
  }

  void Send(const void* data, size_t size) override {
    // Record by record, straight from the caller's buffer.
    auto p = static_cast<const uint8_t*>(data);
    plainGiven_ += size;
    while (size > 0) {
      const int piece = static_cast<int>(std::min(size, kRecordBytes));
      ERR_clear_error();
      state_.plainEnd = plainGiven_ - size + static_cast<uint64_t>(piece);
      const int n = SSL_write(ssl_.get(), p, piece);
      if (n <= 0) Broken(n, "sending");
      p += n;
      size -= static_cast<size_t>(n);
    }
  }

  bool FollowAcknowledgements(std::function<void(uint64_t)> unacknowledged) override {
    return transport_->FollowAcknowledgements(
        [this, follow = std::move(unacknowledged)](uint64_t cipher) {
          follow(state_.share.PlainUnacknowledged(cipher, plainGiven_));
        });
  }

  size_t Receive(void* data, size_t size) override {
    if (size == 0) return 0;
    const int want = static_cast<int>(std::min<size_t>(size, INT_MAX));
    ERR_clear_error();
    const int n = SSL_read(ssl_.get(), data, want);
    if (n > 0) return static_cast<size_t>(n);
    const int error = SSL_get_error(ssl_.get(), n);
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    if (error == SSL_ERROR_SYSCALL && !state_.error && ERR_peek_error() == 0) return 0;
    Broken(n, "receiving");
  }

 private:
  static std::string LastError() {
    char text[256];
    ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);
    return text;
  }

  // The transport's own failure (timeout, reset, cancel) is passed on as it was.
  void RethrowTransport(const std::string& host) {
    if (!state_.error) return;
    try {
      std::rethrow_exception(state_.error);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kadrix: TLS with %s: %s\n", host.c_str(), e.what());
      throw;
    }
  }

  [[noreturn]] void Broken(int result, const char* what) {
    if (state_.error) std::rethrow_exception(state_.error);
    const int error = SSL_get_error(ssl_.get(), result);
    char text[256];
    ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);
    throw SocketError(std::string("TLS ") + what +
                      " failed: " + (error == SSL_ERROR_SSL ? text : "the connection broke"));
  }

  std::unique_ptr<Connection> transport_;
  TransportState state_;
  std::unique_ptr<SSL, SslFree> ssl_;
  bool handshaken_ = false;
  uint64_t plainGiven_ = 0;  // plaintext bytes given to Send
};

}  // namespace

}  // namespace kadrix::http

extern "C" kadrix::Connection* kadrix_tls_start(kadrix::Connection* transport, const char* host) {
  using namespace kadrix::http;
  auto tls = std::make_unique<TlsConnection>(std::unique_ptr<kadrix::Connection>(transport));
  tls->Handshake(host);
  return tls.release();
}
