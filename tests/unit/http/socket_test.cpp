// The system's sockets against listeners on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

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

}  // namespace
}  // namespace kadrix
