// Uploads of a real PNG with our HTTP client to load.php behind real servers, each
// checked by comparing the stored file with the bytes sent.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "http/client.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "servers.h"

namespace kadrix {
namespace {

using http::Authentication;
using http::HttpClient;
using http::Reply;
using testing::Apache;
using testing::ApacheUsers;
using testing::PhpServer;
using testing::Relay;
using testing::Squid;
namespace fs = std::filesystem;
using testing::Count;
using testing::WaitForLog;

// Non-ASCII passwords, as Russian users have them.
const ApacheUsers kUsers{"alice",
                         "\u043f\u0430\u0440\u043e\u043b\u044c-1",  // пароль-1
                         "bob",
                         "digest \u00e9t\u00e9",
                         "KADRIX",
                         "carol",
                         "\u0441\u0435\u043a\u0440\u0435\u0442 2"};  // секрет 2

struct Credentials {
  std::string user, password;
};

// A client whose OnAuthorization hands out `credentials` and records the schemes asked.
struct Uploader {
  std::unique_ptr<Network> network = MakeSystemNetwork(30);
  HttpClient client{*network};
  std::vector<std::string> asked;

  explicit Uploader(std::optional<Credentials> credentials = std::nullopt,
                    std::chrono::milliseconds delay = {}) {
    client.OnAuthorization = [this, credentials, delay](Authentication& auth, bool& handled) {
      asked.push_back(auth.Scheme());
      if (!credentials) return;
      std::this_thread::sleep_for(delay);
      auth.Username = Utf8ToUtf16(credentials->user);
      auth.Password = Utf8ToUtf16(credentials->password);
      handled = true;
    };
  }
  void ViaProxy(uint16_t port, std::optional<Credentials> credentials) {
    client.ProxyParams.ProxyServer = u"127.0.0.1";
    client.ProxyParams.ProxyPort = port;
    if (credentials) {
      client.ProxyParams.BasicAuthentication = true;
      client.ProxyParams.ProxyUsername = Utf8ToUtf16(credentials->user);
      client.ProxyParams.ProxyPassword = Utf8ToUtf16(credentials->password);
    }
  }
  Reply Post(const std::string& url, const std::vector<uint8_t>& png) {
    return client.Post(Utf8ToUtf16(url), http::MakeScreenshotForm(png));
  }
};

std::string Body(const Reply& r) {
  return std::string(r.Body.begin(), r.Body.end());
}

std::vector<fs::path> Stored(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  return out;
}

// The reply is load.php's link on `base`, and the file it names holds exactly `png`.
void ExpectStored(const Reply& reply, const std::string& base, const fs::path& store,
                  const std::vector<uint8_t>& png) {
  ASSERT_EQ(reply.StatusCode, 200) << reply.StatusLine << "\n" << Body(reply);
  static const std::regex kReply(
      "^<\\?xml version=\"1\\.0\" encoding=\"utf-8\"\\?>\n<picture link=\"([^\"]+)\" "
      "delete=\"https?://[^\"?]+/load\\.php\\?delete=[0-9a-f]{32}-[0-9a-f]{32}\"/>\n$");
  std::smatch m;
  const std::string body = Body(reply);
  ASSERT_TRUE(std::regex_match(body, m, kReply)) << body;
  const std::string link = m[1];
  ASSERT_EQ(link.rfind(base, 0), 0u) << link << " is not under " << base;
  const std::string name = link.substr(link.rfind('/') + 1);
  EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{32}\\.png"))) << name;
  const std::string stored = testing::ReadFile(store / name);
  EXPECT_TRUE(stored == std::string(png.begin(), png.end()))
      << "stored " << stored.size() << " bytes, sent " << png.size();
}

class ApacheUpload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Apache::Missing().empty()) return;
    try {
      apache_ = new Apache(kUsers);
    } catch (const std::exception& e) {
      startError_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    delete apache_;
    apache_ = nullptr;
  }
  void SetUp() override {
    SKIP_IF_MISSING(Apache);
    ASSERT_NE(apache_, nullptr) << startError_;
  }

  static std::string Base() { return apache_->Url("/"); }
  static inline Apache* apache_ = nullptr;
  static inline std::string startError_;
  const std::vector<uint8_t> png_ = testing::MakeTestPng(400, 300, 7);
};

TEST_F(ApacheUpload, LandsThroughEachScheme) {
  struct Case {
    const char* path;
    std::optional<Credentials> credentials;
    const char* scheme;  // the scheme asked for credentials, nullptr: none
  } cases[] = {
      {"/open/sshots/load.php", std::nullopt, nullptr},
      {"/basic/sshots/load.php", Credentials{kUsers.basicUser, kUsers.basicPassword}, "Basic"},
      {"/digest/sshots/load.php", Credentials{kUsers.digestUser, kUsers.digestPassword}, "Digest"},
      {"/ntlm/sshots/load.php",
       Credentials{kUsers.ntlmDomain + "\\" + kUsers.ntlmUser, kUsers.ntlmPassword}, "NTLM"},
      {"/ntlm/sshots/load.php",
       Credentials{kUsers.ntlmUser + "@" + kUsers.ntlmDomain, kUsers.ntlmPassword}, "NTLM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.credentials ? " as " + c.credentials->user : ""));
    Uploader up(c.credentials);
    const Reply reply = up.Post(apache_->Url(c.path), png_);
    const std::string dir = std::string(c.path).substr(0, std::string(c.path).rfind('/') + 1);
    ExpectStored(reply, apache_->Url(dir + "pics/"), apache_->StoreDir(), png_);
    // Credentials are asked for once per post, NTLM's second leg included.
    EXPECT_EQ(up.asked, c.scheme ? std::vector<std::string>{c.scheme} : std::vector<std::string>{});
  }
}

TEST_F(ApacheUpload, WrongOrMissingCredentialsEndWith401AndStoreNothing) {
  struct Case {
    const char* path;
    std::optional<Credentials> credentials;
  } cases[] = {
      {"/basic/sshots/load.php", Credentials{kUsers.basicUser, "wrong"}},
      {"/digest/sshots/load.php", Credentials{kUsers.digestUser, "wrong"}},
      {"/ntlm/sshots/load.php", Credentials{kUsers.ntlmDomain + "\\" + kUsers.ntlmUser, "wrong"}},
      {"/ntlm/sshots/load.php", Credentials{kUsers.ntlmDomain + "\\nobody", kUsers.ntlmPassword}},
      {"/basic/sshots/load.php", std::nullopt},
      {"/digest/sshots/load.php", std::nullopt},
      {"/ntlm/sshots/load.php", std::nullopt},
  };
  const size_t stored = Stored(apache_->StoreDir()).size();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.credentials ? " as " + c.credentials->user : ""));
    Uploader up(c.credentials);
    const Reply reply = up.Post(apache_->Url(c.path), png_);
    EXPECT_EQ(reply.StatusCode, 401) << reply.StatusLine;
    EXPECT_FALSE(up.asked.empty());
    if (!c.credentials) {
      EXPECT_EQ(up.asked.size(), 1u) << "no credentials: one post, one question";
    }
  }
  EXPECT_EQ(Stored(apache_->StoreDir()).size(), stored) << "refused uploads store nothing";
}

TEST_F(ApacheUpload, FollowsRedirectsWithTheSamePost) {
  for (int code : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(code);
    Uploader up;
    const Reply reply = up.Post(apache_->Url("/r" + std::to_string(code)), png_);
    ExpectStored(reply, apache_->Url("/open/sshots/pics/"), apache_->StoreDir(), png_);
  }
  // Each redirect was answered by a POST of the whole form to the new address.
  const std::string kStored = "\"POST /open/sshots/load.php HTTP/1.0\" 200";
  const std::string log = WaitForLog([] { return apache_->AccessLog(); },
                                     [&](const std::string& l) { return Count(l, kStored) >= 5; });
  for (int code : {301, 302, 303, 307, 308})
    EXPECT_NE(log.find("\"POST /r" + std::to_string(code) + " HTTP/1.0\" " + std::to_string(code)),
              std::string::npos)
        << log;
  EXPECT_GE(Count(log, kStored), 5u) << log;
}

struct Request {
  std::string head;  // request line and header lines, without the empty line
  std::string body;
};

// Splits what a client sent into its requests (each framed by Content-Length).
std::vector<Request> SplitRequests(const std::string& sent) {
  std::vector<Request> out;
  size_t at = 0;
  while (at < sent.size()) {
    const size_t end = sent.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    Request r{sent.substr(at, end + 2 - at), {}};
    const size_t cl = r.head.find("\r\nContent-Length: ");
    const size_t length = cl == std::string::npos ? 0 : std::stoul(r.head.substr(cl + 18));
    r.body = sent.substr(end + 4, length);
    at = end + 4 + length;
    out.push_back(std::move(r));
  }
  return out;
}

TEST_F(ApacheUpload, AnswersAChallengeWithTheSameRequestPlusAuthorization) {
  SKIP_IF_MISSING(Relay);
  Relay relay(apache_->Port());
  const std::string url =
      "http://127.0.0.1:" + std::to_string(relay.Port()) + "/basic/sshots/load.php";
  Uploader up(Credentials{kUsers.basicUser, kUsers.basicPassword});
  const http::RequestBody form = http::MakeScreenshotForm(png_);
  const Reply reply = up.client.Post(Utf8ToUtf16(url), form);
  ASSERT_EQ(reply.StatusCode, 200) << reply.StatusLine;

  const std::string sent = WaitForLog([&] { return relay.Recorded(); },
                                      [&](const std::string& s) {
                                        return SplitRequests(s).size() >= 2 &&
                                               SplitRequests(s)[1].body.size() == form.Size();
                                      });
  const std::vector<Request> requests = SplitRequests(sent);
  ASSERT_EQ(requests.size(), 2u);
  const std::string body = form.Head + std::string(png_.begin(), png_.end()) + form.Tail;
  EXPECT_EQ(body.size(), 151 + png_.size());
  const std::string authorization =
      "Authorization: " +
      http::BasicCredentials(Utf8ToUtf16(kUsers.basicUser), Utf8ToUtf16(kUsers.basicPassword)) +
      "\r\n";
  EXPECT_EQ(requests[0].head.find("Authorization:"), std::string::npos);
  std::string second = requests[1].head;
  const size_t at = second.find(authorization);
  ASSERT_NE(at, std::string::npos) << "no Basic answer of UTF-8 credentials";
  second.erase(at, authorization.size());
  EXPECT_EQ(second, requests[0].head) << "the retry is the same request";
  for (const auto& r : requests) {
    EXPECT_EQ(r.head.rfind("POST /basic/sshots/load.php HTTP/1.0\r\n", 0), 0u) << r.head;
    EXPECT_NE(r.head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_TRUE(r.body == body) << "the whole form each time";
  }
}

TEST(ApacheDigest, AnswersAStaleNonceWithoutAskingAgain) {
  SKIP_IF_MISSING(Apache);
  Apache apache(kUsers, /*digestNonceSeconds=*/1);
  const auto png = testing::MakeTestPng(64, 48, 3);
  // The answer comes after the nonce has expired: Apache says stale=true.
  Uploader up(Credentials{kUsers.digestUser, kUsers.digestPassword},
              std::chrono::milliseconds(2200));
  const Reply reply = up.Post(apache.Url("/digest/sshots/load.php"), png);
  ExpectStored(reply, apache.Url("/digest/sshots/pics/"), apache.StoreDir(), png);
  EXPECT_EQ(up.asked, std::vector<std::string>{"Digest"});
  const std::string log = WaitForLog([&] { return apache.AccessLog(); },
                                     [](const std::string& l) { return Count(l, "\" 200 ") > 0; });
  EXPECT_EQ(Count(log, "\" 401 "), 2u) << "the first challenge and the stale nonce\n" << log;
}

TEST(SquidProxy, UploadsWithProxyCredentialsAnd407Otherwise) {
  SKIP_IF_MISSING(Apache);
  SKIP_IF_MISSING(Squid);
  Apache apache(kUsers);
  const Credentials proxyUser{"dave", "\u043f\u0440\u043e\u043a\u0441\u0438"};
  Squid squid(proxyUser.user, proxyUser.password);
  const auto png = testing::MakeTestPng(300, 200, 5);

  {
    Uploader up;
    up.ViaProxy(squid.Port(), proxyUser);
    ExpectStored(up.Post(apache.Url("/open/sshots/load.php"), png),
                 apache.Url("/open/sshots/pics/"), apache.StoreDir(), png);
  }
  // Proxy credentials and the server's own challenge in one post.
  const struct {
    const char* area;
    Credentials credentials;
    const char* scheme;
  } schemes[] = {
      {"basic", {kUsers.basicUser, kUsers.basicPassword}, "Basic"},
      {"digest", {kUsers.digestUser, kUsers.digestPassword}, "Digest"},
      {"ntlm", {kUsers.ntlmDomain + "\\" + kUsers.ntlmUser, kUsers.ntlmPassword}, "NTLM"},
  };
  for (const auto& c : schemes) {
    SCOPED_TRACE(c.area);
    Uploader up(c.credentials);
    up.ViaProxy(squid.Port(), proxyUser);
    const std::string area = std::string("/") + c.area;
    ExpectStored(up.Post(apache.Url(area + "/sshots/load.php"), png),
                 apache.Url(area + "/sshots/pics/"), apache.StoreDir(), png);
    EXPECT_EQ(up.asked, std::vector<std::string>{c.scheme});
  }
  const size_t stored = Stored(apache.StoreDir()).size();
  for (const auto& credentials :
       {std::optional<Credentials>{}, std::optional<Credentials>{Credentials{"dave", "wrong"}}}) {
    Uploader up;
    up.ViaProxy(squid.Port(), credentials);
    const Reply reply = up.Post(apache.Url("/open/sshots/load.php"), png);
    EXPECT_EQ(reply.StatusCode, 407) << reply.StatusLine;
  }
  EXPECT_EQ(Stored(apache.StoreDir()).size(), stored);
  const std::string log = WaitForLog([&] { return squid.AccessLog(); },
                                     [](const std::string& l) { return Count(l, " dave ") >= 4; });
  EXPECT_GE(Count(log, " dave "), 4u) << log;
}

// load.php's answers to what it must refuse, on PHP's built-in server.
TEST(LoadPhp, RefusesWhatIsNotAPictureItMayStore) {
  SKIP_IF_MISSING(PhpServer);
  PhpServer php(std::map<std::string, std::string>{{"KADRIX_MAX_BYTES", "5000"}});
  const std::string url = php.Url("/sshots/load.php");
  const auto small = testing::MakeTestPng(8, 8, 1);
  const auto large = testing::MakeTestPng(120, 120, 1);
  ASSERT_LE(small.size(), 5000u);
  ASSERT_GT(large.size(), 5000u);
  std::vector<uint8_t> badCrc = small;
  badCrc[29] ^= 1;  // inside the IHDR CRC
  const std::string text = "<?php echo 'hi'; ?>";
  const std::vector<uint8_t> script(text.begin(), text.end());
  const std::vector<uint8_t> signatureOnly(small.begin(), small.begin() + 8);

  struct Case {
    const char* what;
    std::vector<uint8_t> content;
    int status;
  } cases[] = {
      {"not a PNG", script, 415},   {"signature only", signatureOnly, 415},
      {"broken IHDR", badCrc, 415}, {"too big", large, 413},
      {"empty file", {}, 415},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Uploader up;
    const Reply reply = up.Post(url, c.content);
    EXPECT_EQ(reply.StatusCode, c.status) << reply.StatusLine;
    EXPECT_EQ(Body(reply).find("link"), std::string::npos) << Body(reply);
  }
  {
    // Another field name than "pic".
    Uploader up;
    http::RequestBody form = http::MakeScreenshotForm(small);
    form.Head.replace(form.Head.find("name=\"pic\""), 10, "name=\"img\"");
    const Reply reply = up.client.Post(Utf8ToUtf16(url), form);
    EXPECT_EQ(reply.StatusCode, 400) << reply.StatusLine;
  }
  EXPECT_TRUE(Stored(php.StoreDir()).empty());

  // Without a configured base URL the link is made from the server's own name and port.
  Uploader up;
  ExpectStored(up.Post(url, small), php.Url("/sshots/pics/"), php.StoreDir(), small);
}

TEST(LoadPhp, LinksUnderTheConfiguredBaseUrl) {
  SKIP_IF_MISSING(PhpServer);
  const auto png = testing::MakeTestPng(16, 16, 2);
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    const char* configPhp;  // nullptr: none
    const char* base;       // nullptr: refused with 500
  } cases[] = {
      {"environment",
       {{"KADRIX_BASE_URL", "http://pics.example.test/shots"}},
       nullptr,
       "http://pics.example.test/shots/"},
      {"config.php",
       {},
       "<?php return ['KADRIX_BASE_URL' => 'https://cfg.example.test/p/'];",
       "https://cfg.example.test/p/"},
      {"environment before config.php",
       {{"KADRIX_BASE_URL", "http://env.example.test/"}},
       "<?php return ['KADRIX_BASE_URL' => 'https://cfg.example.test/p/'];",
       "http://env.example.test/"},
      {"markup in the base URL", {{"KADRIX_BASE_URL", "http://x.test/\"><b>"}}, nullptr, nullptr},
      {"not http", {{"KADRIX_BASE_URL", "javascript:alert(1)//"}}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PhpServer php(c.env);
    if (c.configPhp) testing::WriteFile(php.ScriptDir() / "config.php", c.configPhp);
    Uploader up;
    const Reply reply = up.Post(php.Url("/sshots/load.php"), png);
    if (c.base) {
      ExpectStored(reply, c.base, php.StoreDir(), png);
    } else {
      EXPECT_EQ(reply.StatusCode, 500) << reply.StatusLine;
      EXPECT_EQ(Body(reply).find("link"), std::string::npos);
      EXPECT_TRUE(Stored(php.StoreDir()).empty()) << "nothing is stored that cannot be linked";
    }
  }
}

}  // namespace
}  // namespace kadrix
