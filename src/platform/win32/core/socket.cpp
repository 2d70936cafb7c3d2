// Winsock behind the socket seam: name resolution with getaddrinfo, a non-blocking
// connect bounded by the inactivity limit, and a select before every send and
// receive so that a stalled peer never blocks for longer than the limit.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <string>

#include "platform/socket.h"

namespace kadrix {
namespace {

void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw SocketError("Winsock is not available");
  });
}

std::string ErrorText(int code) {
  switch (code) {
    case WSAECONNREFUSED: return "connection refused";
    case WSAECONNRESET: return "connection reset by peer";
    case WSAECONNABORTED: return "connection aborted";
    case WSAETIMEDOUT: return "timed out";
    case WSAENETUNREACH: return "network unreachable";
    case WSAEHOSTUNREACH: return "host unreachable";
    default: return "error " + std::to_string(code);
  }
}

// Waits until `s` is ready for reading (or writing); false on timeout.
bool Wait(SOCKET s, bool forWrite, int seconds) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(s, &failed);
  timeval limit{seconds, 0};
  int r = select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &failed, &limit);
  if (r == SOCKET_ERROR) throw SocketError("select failed: " + ErrorText(WSAGetLastError()));
  return r > 0;
}

class WinsockConnection : public Connection {
 public:
  WinsockConnection(SOCKET s, int seconds) : socket_(s), seconds_(seconds) {}
  ~WinsockConnection() override { closesocket(socket_); }
  WinsockConnection(const WinsockConnection&) = delete;
  WinsockConnection& operator=(const WinsockConnection&) = delete;

  void Send(const void* data, size_t size) override {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      if (!Wait(socket_, true, seconds_)) throw SocketError("send timed out");
      int chunk = size > 0x10000000 ? 0x10000000 : static_cast<int>(size);
      int n = send(socket_, p, chunk, 0);
      if (n == SOCKET_ERROR) {
        int code = WSAGetLastError();
        if (code == WSAEWOULDBLOCK) continue;
        throw SocketError("send failed: " + ErrorText(code));
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
  }

  size_t Receive(void* data, size_t size) override {
    if (size == 0) return 0;
    int chunk = size > 0x10000000 ? 0x10000000 : static_cast<int>(size);
    for (;;) {
      if (!Wait(socket_, false, seconds_)) throw SocketError("receive timed out");
      int n = recv(socket_, static_cast<char*>(data), chunk, 0);
      if (n != SOCKET_ERROR) return static_cast<size_t>(n);
      int code = WSAGetLastError();
      if (code != WSAEWOULDBLOCK) throw SocketError("receive failed: " + ErrorText(code));
    }
  }

 private:
  SOCKET socket_;
  int seconds_;
};

class WinsockNetwork : public Network {
 public:
  explicit WinsockNetwork(int seconds) : seconds_(seconds > 0 ? seconds : 1) {}

  std::unique_ptr<Connection> Connect(const std::string& host, uint16_t port) override {
    StartWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &list); r != 0 || !list)
      throw SocketError("cannot resolve host '" + host + "'");
    std::string failure = "cannot connect to " + host + ":" + service;
    for (addrinfo* a = list; a; a = a->ai_next) {
      SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
      if (s == INVALID_SOCKET) continue;
      u_long nonBlocking = 1;
      ioctlsocket(s, FIONBIO, &nonBlocking);
      int code = 0;
      if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == SOCKET_ERROR) {
        code = WSAGetLastError();
        if (code == WSAEWOULDBLOCK) {
          code = 0;
          bool ready = false;
          try {
            ready = Wait(s, true, seconds_);
          } catch (const SocketError&) {
            code = WSAGetLastError();
          }
          if (!ready && code == 0) code = WSAETIMEDOUT;
          if (ready) {
            int err = 0;
            int len = sizeof err;
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
              err = WSAGetLastError();
            code = err;
          }
        }
      }
      if (code == 0) {
        freeaddrinfo(list);
        return std::make_unique<WinsockConnection>(s, seconds_);
      }
      failure = "cannot connect to " + host + ":" + service + ": " + ErrorText(code);
      closesocket(s);
    }
    freeaddrinfo(list);
    throw SocketError(failure);
  }

 private:
  int seconds_;
};

}  // namespace

std::unique_ptr<Network> MakeSystemNetwork(int inactivitySeconds) {
  return std::make_unique<WinsockNetwork>(inactivitySeconds);
}

}  // namespace kadrix
