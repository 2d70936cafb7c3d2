// The socket seam: a blocking TCP connection whose every exchange is bounded in
// time. POSIX on Linux, Winsock on Windows, scripted in tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace kadrix {

// Connecting, sending or receiving failed (refused, unresolvable, reset, timed out).
class SocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // Sends all `size` bytes. Throws SocketError.
  virtual void Send(const void* data, size_t size) = 0;
  // Receives up to `size` bytes; returns 0 when the peer has closed the connection.
  // Throws SocketError, also when no byte came within the inactivity limit.
  virtual size_t Receive(void* data, size_t size) = 0;

  // Follows the peer's acknowledgements of what this connection sends. From now on,
  // `unacknowledged` is called on the thread that sends, with the number of bytes
  // given to Send so far (those of a Send still under way included) that the peer has
  // not acknowledged yet: after each piece that Send hands to the system, and about
  // every kAcknowledgementPoll while Send or Receive waits and some are still
  // unacknowledged. Returns false, and never calls it, where the system cannot tell;
  // by default. An empty function stops the following.
  virtual bool FollowAcknowledgements(std::function<void(uint64_t unacknowledged)> unacknowledged) {
    (void)unacknowledged;
    return false;
  }
  static constexpr std::chrono::milliseconds kAcknowledgementPoll{50};
};

class Network {
 public:
  virtual ~Network() = default;
  // Connects to host:port (a name or an address). Throws SocketError.
  virtual std::unique_ptr<Connection> Connect(const std::string& host, uint16_t port) = 0;
  // Thread-safe, callable from any thread: every connection made by this network
  // fails at once (a blocked Connect, Send or Receive returns by throwing
  // SocketError("cancelled")), and so does every later Connect. Irreversible.
  virtual void Abort() = 0;
};

// The time limits of the system's connections. Each one, when passed, ends the
// connection with a SocketError.
struct NetworkLimits {
  // Name resolution and connecting, and each wait for the peer (to take data or to
  // send some).
  std::chrono::milliseconds Silence{30000};
  // At least MinBytes must move (sent and received together) over every Window of
  // a connection's life; a peer that trickles data fails here.
  size_t MinBytes = 1024;
  std::chrono::milliseconds Window{30000};
  // The reply to a request (everything received after a Send until the next Send)
  // must come in full within this time of the request's last byte.
  std::chrono::milliseconds Reply{120000};
};

// The system's sockets with the given limits.
std::unique_ptr<Network> MakeSystemNetwork(const NetworkLimits& limits = {});
// The same with `inactivitySeconds` as the Silence limit and the other limits at
// their defaults.
inline std::unique_ptr<Network> MakeSystemNetwork(int inactivitySeconds) {
  NetworkLimits limits;
  limits.Silence = std::chrono::seconds(inactivitySeconds > 0 ? inactivitySeconds : 1);
  return MakeSystemNetwork(limits);
}

}  // namespace kadrix
