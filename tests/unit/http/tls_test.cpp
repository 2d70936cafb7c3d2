// StartTls over the system's sockets against an OpenSSL server thread on loopback:
// what reaches the transport (record sizes, the transport's own failures), SNI, and
// the ends of a connection.
#include "http/tls.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace kadrix::http {
namespace {

// A CA trusted by this process only, and a certificate that it signed for localhost
// and 127.0.0.1.
struct Pki {
  EVP_PKEY* caKey = EVP_EC_gen("P-256");
  X509* ca = X509_new();
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  std::filesystem::path dir;

  // Fills in `x`, which the caller has already created, and signs it in place. A null `issuer`
  // makes it self-signed: its own subject then serves as issuer, so `issuerKey` must be the key
  // that matches `key`.
  static void Make(X509* x, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, const char* cn,
                   const std::vector<std::pair<int, const char*>>& extensions) {
    // Shared by all calls, so the CA gets serial 1 and the certificate it signs gets 2.
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    // Offsets in seconds from now: valid since an hour ago and for another day.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // Copies the name, so the subject has to be set before this; for a self-signed certificate it
    // is the entry added just above.
    X509_set_issuer_name(x, X509_get_subject_name(issuer ? issuer : x));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    for (auto [nid, value] : extensions) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(x, ext, -1);
      // X509_add_ext stores a copy, so this one is still ours to free.
      X509_EXTENSION_free(ext);
    }
    // The signature covers everything set above, so it comes last; a field changed afterwards
    // would no longer match it.
    X509_sign(x, issuerKey, EVP_sha256());
  }

  Pki() {
    // The CA comes first, because the second call copies its subject name as the issuer.
    Make(ca, caKey, nullptr, caKey, "Test CA",
         {{NID_basic_constraints, "critical,CA:TRUE"}, {NID_key_usage, "critical,keyCertSign"}});
    Make(cert, key, ca, caKey, "localhost",
         {{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
          {NID_basic_constraints, "CA:FALSE"}});
    // A writable array, since mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/kadrix-tls-test-XXXXXX";
    dir = ::mkdtemp(tmpl);
    FILE* f = std::fopen((dir / "ca.pem").c_str(), "w");
    PEM_write_X509(f, ca);
    std::fclose(f);
    // An empty directory for SSL_CERT_DIR: together with SSL_CERT_FILE it replaces OpenSSL's
    // default trust locations, leaving the test CA alone in them.
    std::filesystem::create_directory(dir / "none");
    ::setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", (dir / "none").c_str(), 1);
  }
};

// Built on the first call and kept until the process ends. Each test calls it before it connects,
// because the constructor also sets the environment through which the client comes to trust the
// CA.
const Pki& TestPki() {
  static const Pki pki;
  return pki;
}

// One connection's worth of server on 127.0.0.1: TLS with the test certificate, then
// `serve` with the SSL object; what the client named in SNI is kept.
class Server {
 public:
  // The socket already listens when the constructor returns, so a client may connect at once, even
  // before the thread reaches accept. With `tls` false there is no handshake, and `serve` gets the
  // bare descriptor instead.
  explicit Server(std::function<void(SSL*)> serve, bool tls = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one; getsockname then writes it back into `a`.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, TestPki().cert);
    SSL_CTX_use_PrivateKey(ctx_, TestPki().key);
    // Started last, since it uses `fd_` and `ctx_`. It takes `serve` by value because the
    // parameter is gone once the constructor returns.
    thread_ = std::thread([this, serve, tls] {
      const int c = ::accept(fd_, nullptr, nullptr);
      // Also the way out when no client ever came: the destructor's shutdown ends the accept.
      if (c < 0) return;
      if (!tls) {
        // The pointer is only the descriptor's number in disguise; `serve` must cast it back and
        // never pass it to OpenSSL.
        serve(reinterpret_cast<SSL*>(static_cast<intptr_t>(c)));
        ::close(c);
        return;
      }
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      // If the handshake fails, `serve` is not run and `sni_` stays empty, which differs from the
      // "(none)" of a client that sent no name.
      if (SSL_accept(ssl) == 1) {
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        {
          std::lock_guard<std::mutex> g(lock_);
          sni_ = name ? name : "(none)";
        }
        serve(ssl);
      }
      // SSL_set_fd leaves the descriptor with the caller, so it is closed separately. No
      // close_notify goes out here; a `serve` that wants one calls SSL_shutdown itself.
      SSL_free(ssl);
      ::close(c);
    });
  }
  // The join waits for `serve` to return, and only then are the socket and context it uses
  // released. Tests declare their connection after the server, so it is destroyed first and a
  // `serve` still reading sees the end.
  ~Server() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  uint16_t Port() const { return port_; }
  // Settled once the client has received something from `serve`, which runs after the name is
  // stored. A finished handshake on the client's side is not enough: in TLS 1.3 the client can be
  // done before the server is.
  std::string Sni() {
    std::lock_guard<std::mutex> g(lock_);
    return sni_;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  SSL_CTX* ctx_ = nullptr;
  std::thread thread_;
  std::mutex lock_;
  std::string sni_;
};

// A transport that notes the size of every Send and hands out at most `piece` bytes
// per Receive.
class Watched : public Connection {
 public:
  // `sends` is kept by reference and must outlive this object.
  Watched(std::unique_ptr<Connection> inner, size_t piece, std::vector<size_t>& sends)
      : inner_(std::move(inner)), piece_(piece), sends_(sends) {}
  void Send(const void* data, size_t size) override {
    sends_.push_back(size);
    inner_->Send(data, size);
  }
  size_t Receive(void* data, size_t size) override {
    return inner_->Receive(data, std::min(size, piece_));
  }

 private:
  std::unique_ptr<Connection> inner_;
  size_t piece_;
  std::vector<size_t>& sends_;
};

// Stops early on a close or an error, so the caller may find less than `size`.
void ReadAll(SSL* ssl, std::string& into, size_t size) {
  char buf[65536];
  while (into.size() < size) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return;
    into.append(buf, static_cast<size_t>(n));
  }
}

TEST(Tls, EchoesInRecordsOfAtMost16KiBOverAByteByByteTransport) {
  TestPki();
  std::string payload(300000, '\0');
  // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern, so misplaced blocks show.
  // Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 modulo 256.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 251);
  std::string received;
  Server server([&](SSL* ssl) {
    ReadAll(ssl, received, payload.size());
    SSL_write(ssl, received.data(), static_cast<int>(received.size()));
  });
  auto net = MakeSystemNetwork(5);
  std::vector<size_t> sends;
  auto tls = StartTls(std::make_unique<Watched>(net->Connect("127.0.0.1", server.Port()), 1, sends),
                      "localhost");
  const size_t handshakeSends = sends.size();
  tls->Send(payload.data(), payload.size());
  std::string echoed(payload.size(), '\0');
  size_t have = 0;
  while (have < echoed.size()) {
    const size_t n = tls->Receive(echoed.data() + have, echoed.size() - have);
    ASSERT_NE(n, 0u);
    have += n;
  }
  EXPECT_TRUE(echoed == payload);
  EXPECT_EQ(server.Sni(), "localhost");
  // Each send after the handshake is one record: 16 KiB of data and its overhead.
  ASSERT_GT(sends.size(), handshakeSends);
  for (size_t i = handshakeSends; i < sends.size(); ++i) EXPECT_LE(sends[i], 16384u + 256u);
  // 300000 / 16384 rounds down to 18, one fewer than the records needed to carry the payload.
  EXPECT_GE(sends.size() - handshakeSends, payload.size() / 16384);
}

TEST(Tls, AddressesAreCheckedWithoutSni) {
  TestPki();
  Server server([](SSL* ssl) { SSL_write(ssl, "x", 1); });
  auto net = MakeSystemNetwork(5);
  auto tls = StartTls(net->Connect("127.0.0.1", server.Port()), "127.0.0.1");
  char c = 0;
  EXPECT_EQ(tls->Receive(&c, 1), 1u);
  // An IP address is not allowed in SNI; the certificate's IP entry is what matches it instead.
  EXPECT_EQ(server.Sni(), "(none)");
}

TEST(Tls, TheTransportsOwnFailurePassesThrough) {
  TestPki();
  // Accepts, reads the client's hello and says nothing until the client has gone (or
  // 30 s, a bound for a broken client): only the socket's inactivity limit (1 s) can
  // end the handshake, with its own error, however slow the machine.
  Server server(
      [](SSL* fd) {
        char buf[4096];
        const int c = static_cast<int>(reinterpret_cast<intptr_t>(fd));
        const timeval bound{30, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        // Ends with 0 when the client closes, or with -1 when the 30 s run out.
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
      },
      /*tls=*/false);
  auto net = MakeSystemNetwork(1);
  ::testing::internal::CaptureStderr();
  try {
    // The connection is destroyed as the exception unwinds, which lets the server's recv loop end.
    StartTls(net->Connect("127.0.0.1", server.Port()), "localhost");
    ADD_FAILURE() << "the handshake completed";
  } catch (const SocketError& e) {
    EXPECT_EQ(std::string(e.what()), "no data from the server in time");
  }
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(diagnostics.find("localhost: no data from the server in time\n"), std::string::npos)
      << diagnostics;
}

TEST(Tls, ACloseEndsTheStreamWithOrWithoutCloseNotify) {
  TestPki();
  for (bool polite : {true, false}) {
    SCOPED_TRACE(polite ? "close_notify" : "bare close");
    Server server([polite](SSL* ssl) {
      SSL_write(ssl, "bye", 3);
      if (polite) SSL_shutdown(ssl);
    });
    auto net = MakeSystemNetwork(5);
    auto tls = StartTls(net->Connect("localhost", server.Port()), "localhost");
    std::string got;
    char buf[16];
    while (size_t n = tls->Receive(buf, sizeof buf)) got.append(buf, n);
    EXPECT_EQ(got, "bye");
  }
}

// Through TLS the acknowledgements come in the caller's bytes: never more than it
// gave, shrinking as the server reads, and none left once it has read everything.
TEST(Tls, AcknowledgementsAreToldInPlaintextBytes) {
  TestPki();
  constexpr size_t kTotal = 2 << 20;
  std::mutex mutex;
  std::condition_variable changed;
  bool allAcknowledged = false;
  Server server([&](SSL* ssl) {
    std::string got;
    ReadAll(ssl, got, kTotal);
    std::unique_lock<std::mutex> lock(mutex);
    // The reply waits for the zero, so that report has to arrive while the client is waiting in
    // Receive. The 10 s let the thread end even if it never does.
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return allAcknowledged; });
    SSL_write(ssl, "ok", 2);
  });
  auto net = MakeSystemNetwork(10);
  auto tls = StartTls(net->Connect("127.0.0.1", server.Port()), "127.0.0.1");
  std::vector<uint64_t> told;
  bool sent = false;
  ASSERT_TRUE(tls->FollowAcknowledgements([&](uint64_t unacknowledged) {
    told.push_back(unacknowledged);
    // A zero told during Send does not count; only one after it has returned releases the server.
    if (sent && unacknowledged == 0) {
      std::lock_guard<std::mutex> lock(mutex);
      allAcknowledged = true;
      changed.notify_all();
    }
  }));
  const std::string payload(kTotal, 'p');
  tls->Send(payload.data(), payload.size());
  sent = true;
  char reply[2];
  size_t have = 0;
  while (have < sizeof reply) {
    const size_t n = tls->Receive(reply + have, sizeof reply - have);
    ASSERT_GT(n, 0u);
    have += n;
  }
  EXPECT_EQ(std::string(reply, 2), "ok");
  EXPECT_TRUE(allAcknowledged);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), 0u);
  // Counted in ciphertext, the figure would include each record's overhead and could exceed the
  // 2097152 bytes given.
  for (uint64_t u : told) ASSERT_LE(u, kTotal);
}

}  // namespace
}  // namespace kadrix::http
