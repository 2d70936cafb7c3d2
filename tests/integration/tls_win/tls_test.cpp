// StartTls over the system's sockets against real TLS peers on loopback (peer.py),
// in a Wine prefix that trusts the test's CA. run.sh starts the peers and passes
// their ports as KADRIX_TLS_PORT_<NAME>.
#include <gtest/gtest.h>

// windows.h before the headers that build on it.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "http/tls.h"
#include "platform/socket.h"

namespace kadrix::http {
namespace {

uint16_t PortOf(const std::string& name) {
  const char* value = std::getenv(("KADRIX_TLS_PORT_" + name).c_str());
  if (!value)
    throw std::runtime_error("no port for peer " + name + ": run this test through run.sh");
  return static_cast<uint16_t>(std::stoi(value));
}

std::unique_ptr<Connection> Open(const std::string& peer, const std::string& host) {
  return StartTls(MakeSystemNetwork(10)->Connect(host, PortOf(peer)), host);
}

std::string Sha256Hex(const std::string& data) {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  std::string hex;
  if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
      CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) &&
      CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()),
                    static_cast<DWORD>(data.size()), 0)) {
    BYTE digest[32];
    DWORD size = sizeof digest;
    if (CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0))
      for (DWORD i = 0; i < size; ++i) {
        static constexpr char kHex[] = "0123456789abcdef";
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
      }
  }
  if (hash) CryptDestroyHash(hash);
  if (provider) CryptReleaseContext(provider, 0);
  return hex;
}

std::string ReadAll(Connection& c) {
  std::string all;
  char buffer[7000];  // not a multiple of a record: reads end inside records
  while (size_t n = c.Receive(buffer, sizeof buffer)) all.append(buffer, n);
  return all;
}

// A body larger than many records, sent in one call (as the upload is), and a reply
// of many records read in small pieces up to the server's close_notify.
TEST(Tls, ExchangeOverManyRecords) {
  std::mt19937 random(7);
  std::string body(1500 * 1024 + 123, '\0');
  for (char& c : body) c = static_cast<char>(random());
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    auto tls = Open("GOOD", host);
    const std::string head =
        "POST /x HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    tls->Send(head.data(), head.size());
    tls->Send(body.data(), body.size());
    const std::string reply = ReadAll(*tls);
    const size_t start = reply.find("\r\n\r\n");
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(reply.substr(0, 17), "HTTP/1.0 200 OK\r\n");
    const std::string content = reply.substr(start + 4);
    ASSERT_EQ(content.size(), 65u + 300000u);
    EXPECT_EQ(content.substr(0, 64), Sha256Hex(body));
    for (size_t i = 0; i < 300000; ++i)
      if (static_cast<unsigned char>(content[65 + i]) != ((i * 7 + 3) & 0xFF)) {
        ADD_FAILURE() << "reply differs at byte " << i;
        break;
      }
    // After the close, reading stays at the end.
    char c;
    EXPECT_EQ(tls->Receive(&c, 1), 0u);
  }
}

// A server that sends its certificate without the intermediate, as many do: the
// intermediate comes from the address in the certificate's AIA, and the connection is
// trusted. (Wine fetches it whatever the chain flags say; what a real Windows is asked
// is shown by the chain settings' own test.)
TEST(Tls, AMissingIntermediateIsFetchedFromItsAiaAddress) {
  auto tls = Open("AIA", "localhost");
  const std::string request = "POST /x HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc";
  tls->Send(request.data(), request.size());
  const std::string reply = ReadAll(*tls);
  EXPECT_EQ(reply.substr(0, 17), "HTTP/1.0 200 OK\r\n");
}

// Every failure ends in StartTls, before the caller can send a byte, with a reason.
TEST(Tls, RejectedPeers) {
  const struct {
    const char* peer;
    const char* host;
    const char* reason;
  } kCases[] = {
      {"OTHER", "localhost", "certificate does not match host name 'localhost'"},
      {"DNSONLY", "127.0.0.1", "certificate does not match host address '127.0.0.1'"},
      {"EXPIRED", "localhost", "certificate expired or not yet valid"},
      {"EXPIRED", "127.0.0.1", "certificate expired or not yet valid"},
      {"STRANGER", "localhost", "certificate not trusted"},
      {"SELF", "localhost", "certificate not trusted"},
      {"SELF", "127.0.0.1", "certificate not trusted"},
      // Refused in the handshake, or (Wine, which does not apply SCH_CREDENTIALS's
      // disabled protocols) once the version it agreed is read.
      {"TLS11", "localhost", "TLS handshake failed|the server's TLS version is below 1.2"},
      {"PLAIN", "localhost", "the server does not speak TLS"},
      {"CLOSE", "localhost", "the server closed the connection during the TLS handshake"},
      {"DRIP", "localhost", "the TLS handshake does not end"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.peer) + " as " + c.host);
    try {
      Open(c.peer, c.host);
      ADD_FAILURE() << "the connection was accepted";
    } catch (const SocketError& e) {
      // One of the reasons that `|` separates.
      const std::string what = e.what(), reasons = c.reason;
      bool found = false;
      for (size_t at = 0; at <= reasons.size();) {
        const size_t end = std::min(reasons.find('|', at), reasons.size());
        found = found || what.find(reasons.substr(at, end - at)) != std::string::npos;
        at = end + 1;
      }
      EXPECT_TRUE(found) << what;
    }
  }
}

}  // namespace
}  // namespace kadrix::http
