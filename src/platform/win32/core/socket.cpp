// Winsock behind the socket seam: name resolution with getaddrinfo on a helper
// thread, a non-blocking connect, and a wait on the socket's network events before
// every send and receive. Every wait is bounded by the connection's limits and also
// watches the network's cancel event, so that a silent, trickling or endless peer
// ends in a SocketError instead of holding the program, and a cancel ends it at
// once.
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/socket_bounds.h"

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
    case WSAECONNREFUSED:
      return "connection refused";
    case WSAECONNRESET:
      return "connection reset by peer";
    case WSAECONNABORTED:
      return "connection aborted";
    case WSAETIMEDOUT:
      return "timed out";
    case WSAENETUNREACH:
      return "network unreachable";
    case WSAEHOSTUNREACH:
      return "host unreachable";
    default:
      return "error " + std::to_string(code);
  }
}

// TCP_INFO_v0 and SIO_TCP_INFO of mstcpip.h (Windows 10 1703 and later), declared
// here because the headers offer them only to programs that require that version.
struct TcpInfoV0 {
  int State;  // TCPSTATE
  ULONG Mss;
  ULONG64 ConnectionTimeMs;
  BOOLEAN TimestampsEnabled;
  ULONG RttUs;
  ULONG MinRttUs;
  ULONG BytesInFlight;
  ULONG Cwnd;
  ULONG SndWnd;
  ULONG RcvWnd;
  ULONG RcvBuf;
  ULONG64 BytesOut;
  ULONG64 BytesIn;
  ULONG BytesReordered;
  ULONG BytesRetrans;
  ULONG FastRetrans;
  ULONG DupAcksIn;
  ULONG TimeoutEpisodes;
  UCHAR SynRetrans;
};
constexpr DWORD kSioTcpInfo = _WSAIORW(IOC_VENDOR, 39);

// The cancel flag of a network and a manual-reset event set on cancel; every wait
// waits on it beside its socket's event.
class Cancel {
 public:
  Cancel() : event_(WSACreateEvent()) {
    state_ = std::make_shared<AbortState>([event = event_] {
      if (event != WSA_INVALID_EVENT) WSASetEvent(event);
    });
  }
  ~Cancel() {
    if (event_ != WSA_INVALID_EVENT) WSACloseEvent(event_);
  }
  Cancel(const Cancel&) = delete;
  Cancel& operator=(const Cancel&) = delete;

  bool Usable() const { return event_ != WSA_INVALID_EVENT; }
  WSAEVENT Event() const { return event_; }
  AbortState& State() { return *state_; }
  void ThrowIfAborted() const {
    if (state_->Aborted()) throw SocketError("cancelled");
  }

 private:
  WSAEVENT event_;
  std::shared_ptr<AbortState> state_;
};

// A socket in non-blocking mode whose network events signal its own event.
class EventSocket {
 public:
  EventSocket(int family, int type, int protocol) : socket_(socket(family, type, protocol)) {
    if (socket_ == INVALID_SOCKET) return;
    event_ = WSACreateEvent();
    if (event_ == WSA_INVALID_EVENT ||
        WSAEventSelect(socket_, event_, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE) ==
            SOCKET_ERROR) {
      Reset();
    }
  }
  ~EventSocket() { Reset(); }
  EventSocket(const EventSocket&) = delete;
  EventSocket& operator=(const EventSocket&) = delete;

  bool Valid() const { return socket_ != INVALID_SOCKET; }
  SOCKET Get() const { return socket_; }

  // Waits until the socket's state changes (or `deadline`: false). Throws
  // SocketError("cancelled") when the network is cancelled. While `tick` is given, it
  // is called every Connection::kAcknowledgementPoll of the wait for as long as it
  // answers true.
  bool Wait(const Cancel& cancel, SocketClock::time_point deadline,
            const std::function<bool()>& tick = {}) {
    bool ticking = static_cast<bool>(tick);
    while (true) {
      cancel.ThrowIfAborted();
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - SocketClock::now()).count();
      if (left < 0) left = 0;
      if (ticking) left = std::min<decltype(left)>(left, Connection::kAcknowledgementPoll.count());
      WSAEVENT events[2] = {event_, cancel.Event()};
      DWORD r = WSAWaitForMultipleEvents(
          2, events, FALSE, static_cast<DWORD>(std::min<decltype(left)>(left, 1 << 30)), FALSE);
      cancel.ThrowIfAborted();
      if (r == WSA_WAIT_EVENT_0) {
        // Clears the event; the next send or recv re-arms the events it depends on.
        WSANETWORKEVENTS happened;
        WSAEnumNetworkEvents(socket_, event_, &happened);
        last_ = happened;
        return true;
      }
      if (r == WSA_WAIT_TIMEOUT) {
        if (SocketClock::now() >= deadline) return false;
        if (ticking) ticking = tick();
        continue;
      }
      if (r == WSA_WAIT_EVENT_0 + 1) continue;  // the cancel: seen at the loop's top
      throw SocketError("waiting failed: " + ErrorText(WSAGetLastError()));
    }
  }

  // The network events of the last successful Wait.
  const WSANETWORKEVENTS& Last() const { return last_; }

 private:
  void Reset() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    if (event_ != WSA_INVALID_EVENT) WSACloseEvent(event_);
    socket_ = INVALID_SOCKET;
    event_ = WSA_INVALID_EVENT;
  }

  SOCKET socket_ = INVALID_SOCKET;
  WSAEVENT event_ = WSA_INVALID_EVENT;
  WSANETWORKEVENTS last_{};
};

class WinsockConnection : public Connection {
 public:
  WinsockConnection(std::unique_ptr<EventSocket> s, const NetworkLimits& limits,
                    std::shared_ptr<Cancel> cancel, SocketClock::time_point opened)
      : socket_(std::move(s)), bounds_(limits, opened), cancel_(std::move(cancel)) {}

  void Send(const void* data, size_t size) override {
    const char* p = static_cast<const char*>(data);
    given_ += size;
    while (size > 0) {
      cancel_->ThrowIfAborted();
      SocketClock::time_point deadline = bounds_.WaitDeadline(SocketClock::now(), false);
      int chunk = size > 0x100000 ? 0x100000 : static_cast<int>(size);
      int n = send(socket_->Get(), p, chunk, 0);
      if (n == SOCKET_ERROR) {
        int code = WSAGetLastError();
        if (code != WSAEWOULDBLOCK) throw SocketError("send failed: " + ErrorText(code));
        if (!socket_->Wait(*cancel_, deadline, tick_)) bounds_.Expired(SocketClock::now(), false);
        continue;
      }
      bounds_.Moved(static_cast<size_t>(n), SocketClock::now());
      p += n;
      size -= static_cast<size_t>(n);
      Tell();
    }
    bounds_.RequestSent(SocketClock::now());
  }

  size_t Receive(void* data, size_t size) override {
    if (size == 0) return 0;
    int chunk = size > 0x10000000 ? 0x10000000 : static_cast<int>(size);
    for (;;) {
      cancel_->ThrowIfAborted();
      SocketClock::time_point deadline = bounds_.WaitDeadline(SocketClock::now(), true);
      int n = recv(socket_->Get(), static_cast<char*>(data), chunk, 0);
      if (n != SOCKET_ERROR) {
        bounds_.Moved(static_cast<size_t>(n), SocketClock::now());
        return static_cast<size_t>(n);
      }
      int code = WSAGetLastError();
      if (code != WSAEWOULDBLOCK) throw SocketError("receive failed: " + ErrorText(code));
      // The acknowledgements of the request go on coming while its reply is awaited.
      const bool waitingForAcks = follow_ && Tell() > 0;
      if (!socket_->Wait(*cancel_, deadline, waitingForAcks ? tick_ : std::function<bool()>{}))
        bounds_.Expired(SocketClock::now(), true);
    }
  }

  // Where the system has SIO_TCP_INFO (Windows 10 1703 and later), the bytes that
  // the peer has acknowledged are those sent less those in flight and those sent
  // again. Elsewhere (older systems, Wine, which answer WSAEOPNOTSUPP) nobody can
  // tell: the caller counts what it handed over.
  bool FollowAcknowledgements(std::function<void(uint64_t)> unacknowledged) override {
    if (!Acknowledged()) {
      static std::once_flag told;
      std::call_once(told, [] {
        OutputDebugStringA(
            "kadrix: the system does not tell what the peer has acknowledged (SIO_TCP_INFO); "
            "progress counts the bytes handed to it\n");
      });
      return false;
    }
    follow_ = std::move(unacknowledged);
    tick_ = follow_ ? std::function<bool()>([this] { return Tell() > 0; }) : nullptr;
    return true;
  }

 private:
  std::optional<uint64_t> Acknowledged() const {
    DWORD version = 0;
    TcpInfoV0 info{};
    DWORD returned = 0;
    if (WSAIoctl(socket_->Get(), kSioTcpInfo, &version, sizeof version, &info, sizeof info,
                 &returned, nullptr, nullptr) != 0 ||
        returned < sizeof info)
      return std::nullopt;
    const uint64_t unconfirmed = uint64_t{info.BytesInFlight} + info.BytesRetrans;
    return info.BytesOut > unconfirmed ? info.BytesOut - unconfirmed : 0;
  }

  // Tells the follower how much is still unacknowledged, and returns it (0 when
  // nobody follows or the system stops answering).
  uint64_t Tell() {
    if (!follow_) return 0;
    const std::optional<uint64_t> acknowledged = Acknowledged();
    if (!acknowledged) return 0;
    const uint64_t unacknowledged = given_ - std::min(*acknowledged, given_);
    follow_(unacknowledged);
    return unacknowledged;
  }

  uint64_t given_ = 0;  // bytes given to Send
  std::function<void(uint64_t)> follow_;
  std::function<bool()> tick_;
  std::unique_ptr<EventSocket> socket_;
  TrafficBounds bounds_;
  std::shared_ptr<Cancel> cancel_;
};

// The result of one name lookup, owned jointly by the caller and the lookup's
// thread (which may outlive a cancelled or timed-out caller).
struct Lookup {
  addrinfo* List = nullptr;
  int Rc = 0;
  ~Lookup() {
    if (List) freeaddrinfo(List);
  }
};

class WinsockNetwork : public Network {
 public:
  explicit WinsockNetwork(const NetworkLimits& limits)
      : limits_(limits), cancel_(std::make_shared<Cancel>()) {}

  std::unique_ptr<Connection> Connect(const std::string& host, uint16_t port) override {
    cancel_->ThrowIfAborted();
    if (!cancel_->Usable())
      throw SocketError("cannot create an event: " + ErrorText(WSAGetLastError()));
    if (port == 0) throw SocketError("no port to connect to");
    StartWinsock();
    // Resolving is one wait, and connecting to each address another.
    const SocketClock::time_point resolveBy = SocketClock::now() + limits_.Silence;
    const std::string service = std::to_string(port);

    auto lookup = std::make_shared<Lookup>();
    bool resolved = cancel_->State().RunDetached(
        [lookup, host, service] {
          addrinfo hints{};
          hints.ai_family = AF_UNSPEC;
          hints.ai_socktype = SOCK_STREAM;
          hints.ai_protocol = IPPROTO_TCP;
          lookup->Rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &lookup->List);
        },
        resolveBy);
    cancel_->ThrowIfAborted();
    if (!resolved) throw SocketError("cannot resolve host '" + host + "': timed out");
    if (lookup->Rc != 0 || !lookup->List) throw SocketError("cannot resolve host '" + host + "'");

    std::string failure = "cannot connect to " + host + ":" + service;
    for (addrinfo* a = lookup->List; a; a = a->ai_next) {
      auto s = std::make_unique<EventSocket>(a->ai_family, a->ai_socktype, a->ai_protocol);
      if (!s->Valid()) continue;
      int code = 0;
      if (connect(s->Get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) == SOCKET_ERROR) {
        code = WSAGetLastError();
        if (code == WSAEWOULDBLOCK) {
          code = WSAETIMEDOUT;
          const SocketClock::time_point deadline = SocketClock::now() + limits_.Silence;
          // FD_CONNECT carries the outcome; a stray FD_WRITE may come with it.
          while (s->Wait(*cancel_, deadline)) {
            const WSANETWORKEVENTS& e = s->Last();
            if (e.lNetworkEvents & FD_CONNECT) {
              code = e.iErrorCode[FD_CONNECT_BIT];
              break;
            }
          }
        }
      }
      if (code == 0)
        return std::make_unique<WinsockConnection>(std::move(s), limits_, cancel_,
                                                   SocketClock::now());
      failure = "cannot connect to " + host + ":" + service + ": " + ErrorText(code);
    }
    throw SocketError(failure);
  }

  void Abort() override { cancel_->State().Abort(); }

 private:
  NetworkLimits limits_;
  std::shared_ptr<Cancel> cancel_;
};

}  // namespace

std::unique_ptr<Network> MakeSystemNetwork(const NetworkLimits& limits) {
  NetworkLimits checked = limits;
  checked.Silence = std::max(checked.Silence, std::chrono::milliseconds(1));
  return std::make_unique<WinsockNetwork>(checked);
}

}  // namespace kadrix
