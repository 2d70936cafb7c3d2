// Uploads over TLS with our HTTP client: Apache with mod_ssl and a private CA, the
// certificates and servers that must be refused, and squid's CONNECT tunnel.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "http/client.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "servers.h"

namespace kadrix {
// Its own namespace: the test is compiled in one unit with upload_test.cpp, whose
// helpers of the same names are for plain http.
namespace https {
namespace {

using http::HttpClient;
using http::Reply;
using testing::Apache;
using testing::ApacheUsers;
using testing::CertificatePair;
using testing::OpensslServer;
using testing::Squid;
using testing::TestPki;
namespace fs = std::filesystem;
using testing::Count;
using testing::WaitForLog;

const ApacheUsers kUsers{
    "alice",  "\u043f\u0430\u0440\u043e\u043b\u044c-1", "bob", "digest-pw", "KADRIX", "carol",
    "ntlm-pw"};
const std::string kProxyUser = "dave", kProxyPassword = "tunnel-secret-9";

std::string Body(const Reply& r) {
  return std::string(r.Body.begin(), r.Body.end());
}

size_t StoredCount(const fs::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// The reply names a file under `base` that holds exactly `png`.
void ExpectStored(const Reply& reply, const std::string& base, const fs::path& store,
                  const std::vector<uint8_t>& png) {
  ASSERT_EQ(reply.StatusCode, 200) << reply.StatusLine << "\n" << Body(reply);
  std::smatch m;
  const std::string body = Body(reply);
  ASSERT_TRUE(std::regex_search(body, m, std::regex("<picture link=\"([^\"]+)\" delete=\"https://"))) << body;
  const std::string link = m[1];
  ASSERT_EQ(link.rfind(base, 0), 0u) << link << " is not under " << base;
  const std::string stored = testing::ReadFile(store / link.substr(link.rfind('/') + 1));
  EXPECT_TRUE(stored == std::string(png.begin(), png.end()))
      << "stored " << stored.size() << " bytes, sent " << png.size();
}

struct Uploader {
  std::unique_ptr<Network> network = MakeSystemNetwork(10);
  HttpClient client{*network};

  explicit Uploader(const std::string& user = {}, const std::string& password = {}) {
    client.OnAuthorization = [user, password](http::Authentication& auth, bool& handled) {
      if (user.empty()) return;
      auth.Username = Utf8ToUtf16(user);
      auth.Password = Utf8ToUtf16(password);
      handled = true;
    };
  }
  void ViaProxy(uint16_t port, const std::string& user, const std::string& password) {
    client.ProxyParams.ProxyServer = u"127.0.0.1";
    client.ProxyParams.ProxyPort = port;
    if (!user.empty()) {
      client.ProxyParams.BasicAuthentication = true;
      client.ProxyParams.ProxyUsername = Utf8ToUtf16(user);
      client.ProxyParams.ProxyPassword = Utf8ToUtf16(password);
    }
  }
  Reply Post(const std::string& url, const std::vector<uint8_t>& png) {
    return client.Post(Utf8ToUtf16(url), http::MakeScreenshotForm(png));
  }
};

// One PKI and one Apache for the suite: the good site and each bad certificate on
// its own https port.
class Https : public ::testing::Test {
 protected:
  enum Site { kGood, kExpired, kSelfSigned, kWrongName, kUntrusted, kTls12 };

  static void SetUpTestSuite() {
    if (!Apache::Missing().empty() || !TestPki::Missing().empty()) return;
    try {
      pki_ = new TestPki();
      pki_->TrustInThisProcess();
      apache_ = new Apache(kUsers, 300,
                           {pki_->Good(), pki_->Expired(), pki_->SelfSigned(), pki_->WrongName(),
                            pki_->Untrusted(), testing::TlsSite(pki_->Good(), "-all +TLSv1.2")});
    } catch (const std::exception& e) {
      startError_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    delete apache_;
    delete pki_;
    apache_ = nullptr;
    pki_ = nullptr;
  }
  void SetUp() override {
    SKIP_IF_MISSING(Apache);
    SKIP_IF_MISSING(TestPki);
    ASSERT_NE(apache_, nullptr) << startError_;
  }

  static inline TestPki* pki_ = nullptr;
  static inline Apache* apache_ = nullptr;
  static inline std::string startError_;
};

TEST_F(Https, UploadsLandByteIdenticalOverTls) {
  const auto small = testing::MakeTestPng(400, 300, 3);
  const auto large = testing::MakeTestPng(1600, 1200, 4);  // several MB: many records
  const struct {
    std::string host, area, user, password;
    const std::vector<uint8_t>& png;
  } cases[] = {
      {"localhost", "open", "", "", small},
      {"127.0.0.1", "open", "", "", small},  // an address, checked against the IP names
      {"LocalHost", "basic", kUsers.basicUser, kUsers.basicPassword, large},
      {"localhost", "digest", kUsers.digestUser, kUsers.digestPassword, small},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " " + c.area);
    Uploader up(c.user, c.password);
    const std::string path = "/" + c.area + "/sshots/";
    const Reply reply = up.Post(apache_->TlsUrl(kGood, path + "load.php", c.host), c.png);
    std::string host = c.host;
    for (char& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    ExpectStored(reply, apache_->TlsUrl(kGood, path + "pics/", host), apache_->StoreDir(), c.png);
  }
  // A server that speaks TLS 1.2 only.
  {
    Uploader up;
    ExpectStored(up.Post(apache_->TlsUrl(kTls12, "/open/sshots/load.php"), small),
                 apache_->TlsUrl(kTls12, "/open/sshots/pics/"), apache_->StoreDir(), small);
  }
  // A redirect from https to https keeps the post on TLS.
  {
    Uploader up;
    ExpectStored(up.Post(apache_->TlsUrl(kGood, "/r307"), small),
                 apache_->TlsUrl(kGood, "/open/sshots/pics/"), apache_->StoreDir(), small);
  }
  const std::string log =
      WaitForLog([] { return apache_->AccessLog(); },
                 [](const std::string& l) { return std::count(l.begin(), l.end(), '\n') >= 7; });
  // Stored over TLS 1.3, and over TLS 1.2 where the server offers no more.
  EXPECT_TRUE(std::regex_search(
      log, std::regex("\"POST /open/sshots/load.php HTTP/1.0\" 200 [0-9]+ TLSv1\\.3\n")))
      << log;
  EXPECT_TRUE(std::regex_search(
      log, std::regex("\"POST /open/sshots/load.php HTTP/1.0\" 200 [0-9]+ TLSv1\\.2\n")))
      << log;
  // Every POST came over TLS 1.2 or 1.3.
  size_t posts = 0;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"POST ") == std::string::npos) continue;
    ++posts;
    EXPECT_TRUE(line.ends_with(" TLSv1.3") || line.ends_with(" TLSv1.2")) << line;
  }
  EXPECT_GE(posts, 8u) << log;
}

TEST_F(Https, RefusedServersFailBeforeAnyRequestByte) {
  SKIP_IF_MISSING(OpensslServer);
  const OpensslServer tls11(pki_->Good(), {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"});
  const auto png = testing::MakeTestPng(200, 100, 5);
  const std::string plainPort = std::to_string(apache_->Port());
  const size_t storedBefore = StoredCount(apache_->StoreDir());
  const size_t postsBefore = Count(apache_->AccessLog(), "\"POST ");
  const struct {
    std::string name, url, reason;
  } cases[] = {
      {"CA not trusted", apache_->TlsUrl(kUntrusted, "/basic/sshots/load.php"),
       "certificate not trusted: unable to get local issuer certificate"},
      {"expired", apache_->TlsUrl(kExpired, "/basic/sshots/load.php"), "certificate has expired"},
      {"self-signed", apache_->TlsUrl(kSelfSigned, "/basic/sshots/load.php"),
       "certificate not trusted: self-signed certificate"},
      {"wrong host name", apache_->TlsUrl(kWrongName, "/basic/sshots/load.php"),
       "host name mismatch"},
      {"wrong address", apache_->TlsUrl(kWrongName, "/basic/sshots/load.php", "127.0.0.1"),
       "host name mismatch"},
      {"a plain http server", "https://localhost:" + plainPort + "/basic/sshots/load.php",
       "not a TLS server"},
      {"TLS 1.1 only", "https://localhost:" + std::to_string(tls11.Port()) + "/",
       "protocol version too old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Uploader up(kUsers.basicUser, kUsers.basicPassword);
    ::testing::internal::CaptureStderr();
    std::string error;
    try {
      const Reply reply = up.Post(c.url, png);
      error = "a reply: " + reply.StatusLine;
    } catch (const SocketError& e) {
      error = e.what();
    } catch (const std::exception& e) {
      error = std::string("another error: ") + e.what();
    }
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, c.reason);
    // One line naming the host and the reason, never a password.
    EXPECT_NE(diagnostics.find(c.reason + "\n"), std::string::npos) << diagnostics;
    EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;
    EXPECT_EQ(diagnostics.find(kUsers.basicPassword), std::string::npos);
  }
  EXPECT_EQ(StoredCount(apache_->StoreDir()), storedBefore);
  // No request reached Apache on any port.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Count(apache_->AccessLog(), "\"POST "), postsBefore) << apache_->AccessLog();
}

TEST_F(Https, TunnelThroughSquidWithProxyCredentials) {
  SKIP_IF_MISSING(Squid);
  Squid squid(kProxyUser, kProxyPassword, {apache_->TlsPort(kGood), apache_->TlsPort(kExpired)});
  const auto png = testing::MakeTestPng(640, 480, 6);
  {
    SCOPED_TRACE("tunnel, then the server's Basic challenge inside it");
    Uploader up(kUsers.basicUser, kUsers.basicPassword);
    up.ViaProxy(squid.Port(), kProxyUser, kProxyPassword);
    ExpectStored(up.Post(apache_->TlsUrl(kGood, "/basic/sshots/load.php"), png),
                 apache_->TlsUrl(kGood, "/basic/sshots/pics/"), apache_->StoreDir(), png);
  }
  const size_t stored = StoredCount(apache_->StoreDir());
  {
    SCOPED_TRACE("wrong proxy password: the proxy's 407 is final");
    Uploader up;
    up.ViaProxy(squid.Port(), kProxyUser, "wrong");
    const Reply reply = up.Post(apache_->TlsUrl(kGood, "/open/sshots/load.php"), png);
    EXPECT_EQ(reply.StatusCode, 407) << reply.StatusLine;
  }
  {
    SCOPED_TRACE("no proxy credentials");
    Uploader up;
    up.ViaProxy(squid.Port(), "", "");
    EXPECT_EQ(up.Post(apache_->TlsUrl(kGood, "/open/sshots/load.php"), png).StatusCode, 407);
  }
  {
    SCOPED_TRACE("a port that the proxy does not tunnel to");
    Uploader up;
    up.ViaProxy(squid.Port(), kProxyUser, kProxyPassword);
    EXPECT_EQ(up.Post(apache_->TlsUrl(kUntrusted, "/open/sshots/load.php"), png).StatusCode, 403);
  }
  {
    SCOPED_TRACE("the certificate is checked inside the tunnel too");
    Uploader up;
    up.ViaProxy(squid.Port(), kProxyUser, kProxyPassword);
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(up.Post(apache_->TlsUrl(kExpired, "/open/sshots/load.php"), png), SocketError);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("certificate has expired"),
              std::string::npos);
  }
  EXPECT_EQ(StoredCount(apache_->StoreDir()), stored);
  const std::string tunnel = "TCP_TUNNEL/200";
  const std::string log =
      WaitForLog([&] { return squid.AccessLog(); },
                 [&](const std::string& l) { return l.find(tunnel) != std::string::npos; });
  EXPECT_NE(log.find(tunnel), std::string::npos) << log;
  EXPECT_NE(log.find("CONNECT localhost:" + std::to_string(apache_->TlsPort(kGood)) + " dave"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(kProxyPassword), std::string::npos);
}

}  // namespace
}  // namespace https
}  // namespace kadrix
