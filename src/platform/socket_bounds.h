// What the system's connections share on every platform: the bookkeeping of the
// time limits of one connection, and the cancellation of a whole network.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/socket.h"

namespace kadrix {

using SocketClock = std::chrono::steady_clock;

// The limits of one connection measured against its traffic. Not thread-safe: one
// connection is used by one thread at a time.
class TrafficBounds {
 public:
  TrafficBounds(const NetworkLimits& limits, SocketClock::time_point opened);

  // Counts bytes that moved in either direction at `now`.
  void Moved(size_t bytes, SocketClock::time_point now);
  // The request's last byte has been sent: the reply's time starts at `now`.
  void RequestSent(SocketClock::time_point now);

  // The time by which the wait that starts at `now` must end, for a receive or a
  // send. Throws SocketError naming the limit when one has already passed.
  SocketClock::time_point WaitDeadline(SocketClock::time_point now, bool receiving) const;
  // Throws SocketError naming the limit that ends a wait which ran out at `now`.
  [[noreturn]] void Expired(SocketClock::time_point now, bool receiving) const;

 private:
  // When the traffic of the last Window drops under MinBytes if nothing more moves.
  SocketClock::time_point WindowEnd() const;

  struct Burst {
    SocketClock::time_point First, Last;
    uint64_t Bytes = 0;
  };
  NetworkLimits limits_;
  SocketClock::time_point opened_;
  std::deque<Burst> bursts_;  // traffic within the last Window, oldest first
  bool replyRunning_ = false;
  SocketClock::time_point replyDeadline_{};
};

// The cancellation of one network, shared with its connections and helper threads.
class AbortState : public std::enable_shared_from_this<AbortState> {
 public:
  explicit AbortState(std::function<void()> wake) : wake_(std::move(wake)) {}

  bool Aborted() const { return aborted_.load(); }
  // Marks the network cancelled and wakes every wait (the platform's `wake`, and
  // the waits of RunDetached).
  void Abort();
  // Runs `work` on a thread of its own and waits until it has returned (true), or
  // until `deadline` passes or the network is cancelled (false). On false the
  // thread goes on detached: `work` must own what it touches.
  bool RunDetached(std::function<void()> work, SocketClock::time_point deadline);

 private:
  std::function<void()> wake_;
  std::atomic<bool> aborted_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace kadrix
