// The socket seam: a blocking TCP connection with an inactivity limit. POSIX on
// Linux, Winsock on Windows, scripted in tests.
#pragma once

#include <cstddef>
#include <cstdint>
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
};

class Network {
 public:
  virtual ~Network() = default;
  // Connects to host:port (a name or an address). Throws SocketError.
  virtual std::unique_ptr<Connection> Connect(const std::string& host, uint16_t port) = 0;
};

// The system's sockets, with `inactivitySeconds` as the limit for connecting and for
// each wait for data.
std::unique_ptr<Network> MakeSystemNetwork(int inactivitySeconds = 30);

}  // namespace kadrix
