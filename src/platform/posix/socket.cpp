// The system's TCP sockets (POSIX): name resolution with getaddrinfo (IPv4 and
// IPv6), a non-blocking connect, and poll before every receive and send, so that a
// silent peer ends in a SocketError after the inactivity limit instead of blocking
// the program forever.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/socket.h"

namespace kadrix {
namespace {

std::string Describe(int error) { return std::strerror(error); }

// Waits until `fd` is ready for `events`, restarting after signals; false when the
// limit passed first.
bool WaitFor(int fd, short events, int limitMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) throw SocketError("poll failed: " + Describe(errno));
  }
}

class PosixConnection : public Connection {
 public:
  PosixConnection(int fd, int limitMs) : fd_(fd), limitMs_(limitMs) {}
  ~PosixConnection() override { ::close(fd_); }
  PosixConnection(const PosixConnection&) = delete;
  PosixConnection& operator=(const PosixConnection&) = delete;

  void Send(const void* data, size_t size) override {
    auto p = static_cast<const char*>(data);
    while (size > 0) {
      ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
      if (n > 0) {
        p += n;
        size -= static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!WaitFor(fd_, POLLOUT, limitMs_)) throw SocketError("sending timed out");
        continue;
      }
      throw SocketError("sending failed: " + Describe(n < 0 ? errno : EPIPE));
    }
  }

  size_t Receive(void* data, size_t size) override {
    while (true) {
      ssize_t n = ::recv(fd_, data, size, 0);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!WaitFor(fd_, POLLIN, limitMs_)) throw SocketError("no data from the server in time");
        continue;
      }
      throw SocketError("receiving failed: " + Describe(errno));
    }
  }

 private:
  int fd_;
  int limitMs_;
};

// Connects one address; returns the socket or -1 with `error` set.
int TryConnect(const addrinfo& ai, int limitMs, std::string& error) {
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
  if (fd < 0) {
    error = Describe(errno);
    return -1;
  }
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS && errno != EINTR) {
    error = Describe(errno);
    ::close(fd);
    return -1;
  }
  try {
    if (!WaitFor(fd, POLLOUT, limitMs)) {
      error = "timed out";
      ::close(fd);
      return -1;
    }
  } catch (const SocketError& e) {
    error = e.what();
    ::close(fd);
    return -1;
  }
  int soError = 0;
  socklen_t len = sizeof soError;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
  if (soError != 0) {
    error = Describe(soError);
    ::close(fd);
    return -1;
  }
  return fd;
}

class PosixNetwork : public Network {
 public:
  explicit PosixNetwork(int limitSeconds) : limitMs_(limitSeconds > 0 ? limitSeconds * 1000 : 1) {}

  std::unique_ptr<Connection> Connect(const std::string& host, uint16_t port) override {
    if (port == 0) throw SocketError("no port to connect to");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0 || !list)
      throw SocketError("cannot resolve " + host + ": " + (rc == EAI_SYSTEM ? Describe(errno) : gai_strerror(rc)));
    std::string error = "no address";
    int fd = -1;
    for (addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) fd = TryConnect(*ai, limitMs_, error);
    ::freeaddrinfo(list);
    if (fd < 0) throw SocketError("cannot connect to " + host + ":" + service + ": " + error);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::make_unique<PosixConnection>(fd, limitMs_);
  }

 private:
  int limitMs_;
};

}  // namespace

std::unique_ptr<Network> MakeSystemNetwork(int inactivitySeconds) {
  return std::make_unique<PosixNetwork>(inactivitySeconds);
}

}  // namespace kadrix
