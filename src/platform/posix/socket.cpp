// The system's TCP sockets (POSIX): name resolution with getaddrinfo (IPv4 and
// IPv6) on a helper thread, a non-blocking connect, and poll before every receive
// and send. Every wait is bounded by the connection's limits and also watches the
// network's cancel pipe, so that a silent, trickling or endless peer ends in a
// SocketError instead of holding the program, and a cancel ends it at once.
#include "platform/socket.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <locale.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "platform/socket_bounds.h"

namespace kadrix {
namespace {

// The system's text for `error`, in the user's language (LC_MESSAGES), read on the
// first failure rather than at the program's start.
std::string Describe(int error) {
  static const locale_t messages = newlocale(LC_MESSAGES_MASK, "", locale_t{});
  return messages ? strerror_l(error, messages) : std::strerror(error);
}

// The cancel flag of a network and a pipe whose read end becomes readable on
// cancel; every wait polls it beside its socket.
class Cancel {
 public:
  Cancel() {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
    state_ = std::make_shared<AbortState>([fd = pipe_[1]] {
      if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);  // full pipe: already readable
      }
    });
  }
  ~Cancel() {
    if (pipe_[0] >= 0) ::close(pipe_[0]);
    if (pipe_[1] >= 0) ::close(pipe_[1]);
  }
  Cancel(const Cancel&) = delete;
  Cancel& operator=(const Cancel&) = delete;

  bool Usable() const { return pipe_[0] >= 0; }
  int Fd() const { return pipe_[0]; }
  AbortState& State() { return *state_; }
  void ThrowIfAborted() const {
    if (state_->Aborted()) throw SocketError("cancelled");
  }

 private:
  int pipe_[2] = {-1, -1};
  std::shared_ptr<AbortState> state_;
};

// Waits until `fd` is ready for `events` or `deadline` passes (false), restarting
// after signals. Throws SocketError("cancelled") when the network is cancelled. While
// `tick` is given, it is called every Connection::kAcknowledgementPoll of the wait for
// as long as it answers true.
bool WaitFor(const Cancel& cancel, int fd, short events, SocketClock::time_point deadline,
             const std::function<bool()>& tick = {}) {
  bool ticking = static_cast<bool>(tick);
  while (true) {
    cancel.ThrowIfAborted();
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SocketClock::now()).count();
    if (left < 0) left = 0;
    if (ticking) left = std::min<decltype(left)>(left, Connection::kAcknowledgementPoll.count());
    pollfd p[2] = {{fd, events, 0}, {cancel.Fd(), POLLIN, 0}};
    int r = ::poll(p, 2, static_cast<int>(std::min<decltype(left)>(left, 1 << 30)));
    if (r < 0 && errno != EINTR) throw SocketError("poll failed: " + Describe(errno));
    cancel.ThrowIfAborted();
    if (r > 0 && p[0].revents != 0) return true;
    if (r == 0 && SocketClock::now() >= deadline) return false;
    if (ticking) ticking = tick();
  }
}

class PosixConnection : public Connection {
 public:
  PosixConnection(int fd, const NetworkLimits& limits, std::shared_ptr<Cancel> cancel,
                  SocketClock::time_point opened)
      : fd_(fd), bounds_(limits, opened), cancel_(std::move(cancel)) {}
  ~PosixConnection() override { ::close(fd_); }
  PosixConnection(const PosixConnection&) = delete;
  PosixConnection& operator=(const PosixConnection&) = delete;

  void Send(const void* data, size_t size) override {
    auto p = static_cast<const char*>(data);
    given_ += size;
    while (size > 0) {
      cancel_->ThrowIfAborted();
      SocketClock::time_point deadline = bounds_.WaitDeadline(SocketClock::now(), false);
      ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
      if (n > 0) {
        bounds_.Moved(static_cast<size_t>(n), SocketClock::now());
        p += n;
        size -= static_cast<size_t>(n);
        written_ += static_cast<uint64_t>(n);
        Tell();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!WaitFor(*cancel_, fd_, POLLOUT, deadline, tick_))
          bounds_.Expired(SocketClock::now(), false);
        continue;
      }
      throw SocketError("sending failed: " + Describe(n < 0 ? errno : EPIPE));
    }
    bounds_.RequestSent(SocketClock::now());
  }

  size_t Receive(void* data, size_t size) override {
    while (true) {
      cancel_->ThrowIfAborted();
      SocketClock::time_point deadline = bounds_.WaitDeadline(SocketClock::now(), true);
      ssize_t n = ::recv(fd_, data, size, 0);
      if (n >= 0) {
        bounds_.Moved(static_cast<size_t>(n), SocketClock::now());
        return static_cast<size_t>(n);
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The acknowledgements of the request go on coming while its reply is awaited.
        const bool waitingForAcks = follow_ && Tell() > 0;
        if (!WaitFor(*cancel_, fd_, POLLIN, deadline,
                     waitingForAcks ? tick_ : std::function<bool()>{}))
          bounds_.Expired(SocketClock::now(), true);
        continue;
      }
      throw SocketError("receiving failed: " + Describe(errno));
    }
  }

  bool FollowAcknowledgements(std::function<void(uint64_t)> unacknowledged) override {
    // SIOCOUTQ: the bytes in the send queue, that is not yet sent or not yet
    // acknowledged by the peer.
    int queued = 0;
    if (::ioctl(fd_, SIOCOUTQ, &queued) != 0) return false;
    follow_ = std::move(unacknowledged);
    tick_ = follow_ ? std::function<bool()>([this] { return Tell() > 0; }) : nullptr;
    return true;
  }

 private:
  // Tells the follower how much is still unacknowledged, and returns it (0 when
  // nobody follows or the system stops answering).
  uint64_t Tell() {
    if (!follow_) return 0;
    int queued = 0;
    if (::ioctl(fd_, SIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
    const uint64_t unacknowledged =
        given_ - written_ + std::min<uint64_t>(static_cast<uint64_t>(queued), written_);
    follow_(unacknowledged);
    return unacknowledged;
  }

  int fd_;
  uint64_t given_ = 0;    // bytes given to Send
  uint64_t written_ = 0;  // of them, bytes the system took
  std::function<void(uint64_t)> follow_;
  std::function<bool()> tick_;
  TrafficBounds bounds_;
  std::shared_ptr<Cancel> cancel_;
};

// Connects one address; returns the socket or -1 with `error` set.
int TryConnect(const Cancel& cancel, const addrinfo& ai, SocketClock::time_point deadline,
               std::string& error) {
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
    if (!WaitFor(cancel, fd, POLLOUT, deadline)) {
      error = "timed out";
      ::close(fd);
      return -1;
    }
  } catch (...) {
    ::close(fd);
    throw;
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

// The result of one name lookup, owned jointly by the caller and the lookup's
// thread (which may outlive a cancelled or timed-out caller).
struct Lookup {
  addrinfo* List = nullptr;
  int Rc = 0;
  int Errno = 0;
  ~Lookup() {
    if (List) ::freeaddrinfo(List);
  }
};

class PosixNetwork : public Network {
 public:
  explicit PosixNetwork(const NetworkLimits& limits)
      : limits_(limits), cancel_(std::make_shared<Cancel>()) {}

  std::unique_ptr<Connection> Connect(const std::string& host, uint16_t port) override {
    cancel_->ThrowIfAborted();
    if (!cancel_->Usable()) throw SocketError("cannot make a pipe: " + Describe(EMFILE));
    if (port == 0) throw SocketError("no port to connect to");
    // Resolving is one wait, and connecting to each address another.
    const SocketClock::time_point resolveBy = SocketClock::now() + limits_.Silence;
    const std::string service = std::to_string(port);

    auto lookup = std::make_shared<Lookup>();
    bool resolved = cancel_->State().RunDetached(
        [lookup, host, service] {
          addrinfo hints{};
          hints.ai_family = AF_UNSPEC;
          hints.ai_socktype = SOCK_STREAM;
          hints.ai_flags = AI_ADDRCONFIG;
          lookup->Rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &lookup->List);
          lookup->Errno = errno;
        },
        resolveBy);
    cancel_->ThrowIfAborted();
    if (!resolved) throw SocketError("cannot resolve " + host + ": timed out");
    if (lookup->Rc != 0 || !lookup->List)
      throw SocketError(
          "cannot resolve " + host + ": " +
          (lookup->Rc == EAI_SYSTEM ? Describe(lookup->Errno) : gai_strerror(lookup->Rc)));

    std::string error = "no address";
    int fd = -1;
    for (addrinfo* ai = lookup->List; ai && fd < 0; ai = ai->ai_next)
      fd = TryConnect(*cancel_, *ai, SocketClock::now() + limits_.Silence, error);
    if (fd < 0) throw SocketError("cannot connect to " + host + ":" + service + ": " + error);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::make_unique<PosixConnection>(fd, limits_, cancel_, SocketClock::now());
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
  return std::make_unique<PosixNetwork>(checked);
}

}  // namespace kadrix
