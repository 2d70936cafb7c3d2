#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "proxy/libproxy_discovery.h"

namespace kadrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProxyList, TheWholeAnswerOneEntryALine) {
  struct Case {
    const char* answer;
    const char* list;
  } cases[] = {
      {"direct://\n", "direct://"},
      {"http://a:1\nsocks://s:1080\r\n\nhttp://b:2 \ndirect://\n", "http://a:1\nsocks://s:1080\nhttp://b:2\ndirect://"},
      {"http://user@h:3128", "http://user@h:3128"},  // no final newline
      {"\n\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ProxyList(c.answer), c.list) << c.answer;
}

// Serves one PAC script over HTTP on a free loopback port until destroyed.
class PacServer {
 public:
  // Port 0 makes the kernel pick a free port, and getsockname reads it back for Url(). The socket
  // listens before the thread starts, so a client that connects at once waits in the backlog
  // instead of being refused.
  explicit PacServer(std::string script) : script_(std::move(script)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "cannot listen on loopback";
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // shutdown wakes the thread out of a blocked accept4, which then fails and ends Serve. The
  // descriptor is closed after the join, so its number cannot be reused while the thread may still
  // call accept4 on it.
  ~PacServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/proxy.pac"; }

 private:
  void Serve() {
    while (!stop_) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      char buf[4096];
      std::string req;
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                          "Content-Length: " + std::to_string(script_.size()) + "\r\n\r\n" + script_;
      (void)!write(c, reply.data(), reply.size());
      close(c);
    }
  }
  std::string script_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy",
                          "NO_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(v);
    // Only the environment speaks: no desktop settings of the machine running the test.
    unsetenv("DESKTOP_SESSION");
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("KDE_FULL_SESSION");
    unsetenv("GNOME_DESKTOP_SESSION_ID");
  }

  // Bypass and script go in with marker texts and must come back unchanged, whatever the outcome;
  // proxy is left for the caller to check. The return value is 0 or an errno code.
  uint32_t Ask(const fs::path& helper, std::u16string url, std::chrono::milliseconds limit,
               std::u16string& proxy) {
    std::u16string bypass = u"keep-bypass", script = u"keep-script";
    uint32_t rc = MakeHelperProxyDiscovery(helper, limit)->GetAutoProxy(url, proxy, bypass, script);
    EXPECT_EQ(bypass, u"keep-bypass");
    EXPECT_EQ(script, u"keep-script");
    return rc;
  }
};

TEST_F(Discovery, EnvironmentAndScript) {
  PacServer pac(R"(function FindProxyForURL(url, host) {
      if (host == "direct.example") return "DIRECT";
      return "SOCKS 127.0.0.1:1080; PROXY 127.0.0.1:4444; DIRECT"; })");
  struct Case {
    std::string http_proxy, no_proxy;
    std::u16string url;
    std::u16string proxy;
  } cases[] = {
      {"", "", u"http://uploads.example/sshots/load.php", u"direct://"},
      {"http://127.0.0.1:3128", "", u"http://uploads.example/sshots/load.php",
       u"http://127.0.0.1:3128"},
      {"http://127.0.0.1:3128/", "uploads.example", u"http://uploads.example/x", u"direct://"},
      {"pac+" + pac.Url(), "", u"http://uploads.example/sshots/load.php",
       u"socks://127.0.0.1:1080\nhttp://127.0.0.1:4444\ndirect://"},
      {"pac+" + pac.Url(), "", u"http://direct.example/sshots/load.php", u"direct://"},
  };
  for (const Case& c : cases) {
    if (c.http_proxy.empty()) unsetenv("http_proxy"); else setenv("http_proxy", c.http_proxy.c_str(), 1);
    if (c.no_proxy.empty()) unsetenv("no_proxy"); else setenv("no_proxy", c.no_proxy.c_str(), 1);
    std::u16string proxy = u"caller's";
    EXPECT_EQ(Ask(KADRIX_PROXY_HELPER, c.url, 20s, proxy), 0u) << c.http_proxy;
    EXPECT_EQ(proxy, c.proxy) << c.http_proxy;
  }
}

// An https address is asked for as it is: https_proxy (or http_proxy) and the PAC
// script answer for it.
TEST_F(Discovery, HttpsAddresses) {
  PacServer pac(R"(function FindProxyForURL(url, host) {
      if (url.substring(0, 6) == "https:") return "PROXY 127.0.0.1:4443";
      return "PROXY 127.0.0.1:4444"; })");
  struct Case {
    const char* variable;
    std::string value;
    std::u16string proxy;
    uint32_t rc;
  } cases[] = {
      {"https_proxy", "http://127.0.0.1:3129", u"http://127.0.0.1:3129", 0},
      {"http_proxy", "http://127.0.0.1:3128", u"http://127.0.0.1:3128", 0},
      {"https_proxy", "pac+" + pac.Url(), u"http://127.0.0.1:4443", 0},
  };
  for (const Case& c : cases) {
    SetUp();
    setenv(c.variable, c.value.c_str(), 1);
    std::u16string proxy = u"caller's";
    EXPECT_EQ(Ask(KADRIX_PROXY_HELPER, u"https://uploads.example/sshots/load.php", 20s, proxy), c.rc)
        << c.value;
    EXPECT_EQ(proxy, c.proxy) << c.value;
  }
}

TEST_F(Discovery, HelperFailuresLeaveTheProxyAlone) {
  char tmpl[] = "/tmp/kadrix-proxy-test-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  auto script = [&](const char* name, const char* body) {
    fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    chmod(p.c_str(), 0755);
    return p;
  };
  struct Case {
    fs::path helper;
    uint32_t error;
  } cases[] = {
      {dir / "missing", ENOENT},
      {script("slow", "exec sleep 30"), ETIMEDOUT},
      {script("crash", "echo http://h:1; kill -SEGV $$"), EPROTO},
      {script("fails", "echo http://h:1; exit 1"), EPROTO},
      {script("silent", "exit 0"), EPROTO},
      {script("flood", "yes http://h:1"), EPROTO},
  };
  for (const Case& c : cases) {
    std::u16string proxy = u"static:8080";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask(c.helper, u"http://h/", 500ms, proxy), c.error) << c.helper;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.helper;
    EXPECT_EQ(proxy, u"static:8080") << c.helper;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kadrix
