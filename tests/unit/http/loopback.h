// Plain TCP on loopback for tests of the system's sockets, on POSIX and Winsock
// alike: a listener on a free port and the few calls a test server needs.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kadrix::testing {

#ifdef _WIN32
using RawSocket = SOCKET;
inline constexpr RawSocket kNoSocket = INVALID_SOCKET;
inline void CloseRaw(RawSocket s) {
  closesocket(s);
}
#else
using RawSocket = int;
inline constexpr RawSocket kNoSocket = -1;
inline void CloseRaw(RawSocket s) {
  ::close(s);
}
#endif

// One accepted connection, closed on destruction.
class Peer {
 public:
  // A blocked send or receive gives up after a few seconds, so a server thread never
  // waits for ever on a client whose close the system did not report (Wine, now and
  // then), and the test ends instead of hanging in the server's join.
  explicit Peer(RawSocket s = kNoSocket) : s_(s) {
    if (s_ == kNoSocket) return;
#ifdef _WIN32
    const DWORD ms = 5000;
    ::setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    ::setsockopt(s_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
    const timeval t{5, 0};
    ::setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    ::setsockopt(s_, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
#endif
  }
  ~Peer() { Close(); }
  Peer(Peer&& o) noexcept : s_(o.s_) { o.s_ = kNoSocket; }
  Peer& operator=(Peer&& o) noexcept {
    Close();
    s_ = o.s_;
    o.s_ = kNoSocket;
    return *this;
  }

  bool Valid() const { return s_ != kNoSocket; }
  // Sends all of `data`; false once the client has gone.
  bool Send(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
#ifdef _WIN32
      int n = ::send(s_, data.data() + done, static_cast<int>(data.size() - done), 0);
#else
      ssize_t n = ::send(s_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
#endif
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Some bytes, appended to `into`; false when the client closed or failed.
  bool Receive(std::string& into) {
    char buf[65536];
#ifdef _WIN32
    int n = ::recv(s_, buf, sizeof buf, 0);
#else
    ssize_t n = ::recv(s_, buf, sizeof buf, 0);
#endif
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
  }
  // Reads one whole request (its head and the Content-Length bytes after it).
  bool ReceiveRequest(std::string& request) {
    request.clear();
    size_t need = std::string::npos;
    while (need == std::string::npos || request.size() < need) {
      if (!Receive(request)) return false;
      size_t end = request.find("\r\n\r\n");
      size_t cl = request.find("Content-Length: ");
      if (need == std::string::npos && end != std::string::npos && cl < end)
        need = end + 4 + std::stoul(request.substr(cl + 16));
    }
    return true;
  }
  // The size of the system's receive buffer of this connection now (it may grow as
  // the system tunes it), 0 when it cannot tell.
  size_t ReceiveBuffer() const {
    int size = 0;
    socklen_t length = sizeof size;
    if (::getsockopt(s_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&size), &length) != 0)
      return 0;
    return size > 0 ? static_cast<size_t>(size) : 0;
  }
  void Close() {
    if (s_ != kNoSocket) CloseRaw(s_);
    s_ = kNoSocket;
  }

 private:
  RawSocket s_;
};

// A listening socket on 127.0.0.1 (or ::1) with a free port; port 0 when the
// address family is not available.
class Listener {
 public:
  explicit Listener(bool v6 = false, int backlog = 8) {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    s_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s_ == kNoSocket) return;
    sockaddr_storage a{};
    socklen_t len;
    if (v6) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
      a6->sin6_family = AF_INET6;
      a6->sin6_addr = in6addr_loopback;
      len = sizeof(sockaddr_in6);
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
      a4->sin_family = AF_INET;
      a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof(sockaddr_in);
    }
    if (::bind(s_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(s_, backlog) != 0) return;
    ::getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }
  ~Listener() {
    Close();
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  uint16_t Port() const {
    return port_;
  }
  // The next connection, or an invalid Peer when none came within `limit`.
  Peer Accept(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s_, &set);
    timeval t{static_cast<long>(limit.count() / 1000),
              static_cast<long>(limit.count() % 1000 * 1000)};
    if (::select(static_cast<int>(s_ + 1), &set, nullptr, nullptr, &t) <= 0) return Peer();
    return Peer(::accept(s_, nullptr, nullptr));
  }
  // The size of the system's receive buffer of this connection now (it may grow as
  // the system tunes it), 0 when it cannot tell.
  size_t ReceiveBuffer() const {
    int size = 0;
    socklen_t length = sizeof size;
    if (::getsockopt(s_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&size), &length) != 0)
      return 0;
    return size > 0 ? static_cast<size_t>(size) : 0;
  }
  void Close() {
    if (s_ != kNoSocket) CloseRaw(s_);
    s_ = kNoSocket;
  }

 private:
  RawSocket s_ = kNoSocket;
  uint16_t port_ = 0;
};

}  // namespace kadrix::testing
