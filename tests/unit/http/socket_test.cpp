// The system's sockets against listeners on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "http/client.h"
#include "platform/socket.h"

namespace kadrix {
namespace {

// A listening socket on 127.0.0.1 (or ::1) and a free port.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  explicit Listener(bool v6 = false) {
    fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    }
    ::listen(fd, 4);
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
  }
  ~Listener() { ::close(fd); }
};

TEST(SystemNetwork, EchoesOverLoopback) {
  for (bool v6 : {false, true}) {
    Listener l(v6);
    if (l.port == 0) {
      ASSERT_FALSE(v6) << "no IPv4 loopback";
      continue;   // no IPv6 on this machine
    }
    std::thread server([&] {
      int c = ::accept(l.fd, nullptr, nullptr);
      char buf[64];
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n > 0) ::send(c, buf, static_cast<size_t>(n), 0);
      ::close(c);
    });
    auto net = MakeSystemNetwork(5);
    auto conn = net->Connect(v6 ? "::1" : "localhost", l.port);
    conn->Send("ping", 4);
    char buf[16] = {};
    size_t got = 0;
    while (got < 4) {
      size_t n = conn->Receive(buf + got, sizeof buf - got);
      ASSERT_GT(n, 0u);
      got += n;
    }
    EXPECT_EQ(std::string(buf, 4), "ping");
    EXPECT_EQ(conn->Receive(buf, sizeof buf), 0u);   // closed by the peer
    server.join();
  }
}

TEST(SystemNetwork, SilentServerTimesOut) {
  Listener l;   // accepted by the kernel, never answered
  auto net = MakeSystemNetwork(1);
  auto conn = net->Connect("127.0.0.1", l.port);
  conn->Send("GET / HTTP/1.0\r\n\r\n", 18);
  char buf[16];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(conn->Receive(buf, sizeof buf), SocketError);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST(SystemNetwork, RefusedAndUnresolvable) {
  uint16_t closedPort;
  {
    Listener l;
    closedPort = l.port;
  }
  auto net = MakeSystemNetwork(5);
  EXPECT_THROW(net->Connect("127.0.0.1", closedPort), SocketError);
  EXPECT_THROW(net->Connect("nonexistent.invalid", 80), SocketError);
  EXPECT_THROW(net->Connect("127.0.0.1", 0), SocketError);
}

TEST(SystemNetwork, SendToAClosedPeerFailsWithoutSignal) {
  Listener l;
  std::thread server([&] { ::close(::accept(l.fd, nullptr, nullptr)); });
  auto net = MakeSystemNetwork(5);
  auto conn = net->Connect("127.0.0.1", l.port);
  server.join();
  std::string big(1 << 20, 'x');
  // The first write may still be taken by the kernel; a later one hits the reset.
  EXPECT_THROW(
      {
        for (int i = 0; i < 50; ++i) conn->Send(big.data(), big.size());
      },
      SocketError);
}

// The whole client over the system's sockets: a large picture goes out in full and
// the reply comes back.
TEST(SystemNetwork, PostsAScreenshotToALoopbackServer) {
  Listener l;
  std::string received;
  std::thread server([&] {
    int c = ::accept(l.fd, nullptr, nullptr);
    char buf[65536];
    size_t need = std::string::npos;
    while (need == std::string::npos || received.size() < need) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      received.append(buf, static_cast<size_t>(n));
      size_t end = received.find("\r\n\r\n");
      size_t cl = received.find("Content-Length: ");
      if (need == std::string::npos && end != std::string::npos && cl < end)
        need = end + 4 + std::stoul(received.substr(cl + 16));
    }
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Length: 35\r\n\r\n<picture link=\"http://x/1.png\"/>\r\n";
    ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(c);
  });

  std::vector<uint8_t> png(300000);
  for (size_t i = 0; i < png.size(); ++i) png[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  auto net = MakeSystemNetwork(5);
  http::HttpClient client(*net);
  const http::RequestBody form = http::MakeScreenshotForm(png, "--------121409153012345");
  const std::string port = std::to_string(l.port);
  std::optional<http::Reply> reply;
  std::string failure;
  try {
    reply = client.Post(u"http://127.0.0.1:" + std::u16string(port.begin(), port.end()) + u"/load.php", form);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  server.join();
  ASSERT_TRUE(reply) << failure;
  EXPECT_EQ(reply->StatusCode, 200);
  EXPECT_EQ(std::string(reply->Body.begin(), reply->Body.end()), "<picture link=\"http://x/1.png\"/>\r\n");
  const size_t end = received.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(received.substr(end + 4), form.Head + std::string(png.begin(), png.end()) + form.Tail);
  EXPECT_NE(received.find("\r\nContent-Length: 300151\r\n"), std::string::npos);
}

TEST(SystemNetwork, PostToASilentServerEndsAfterTheLimit) {
  Listener l;
  auto net = MakeSystemNetwork(1);
  http::HttpClient client(*net);
  const std::vector<uint8_t> png(10);
  const std::string port = std::to_string(l.port);
  EXPECT_THROW(client.Post(u"http://127.0.0.1:" + std::u16string(port.begin(), port.end()) + u"/",
                           http::MakeScreenshotForm(png)),
               SocketError);
}

}  // namespace
}  // namespace kadrix
