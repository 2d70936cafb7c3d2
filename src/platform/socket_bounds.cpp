#include "platform/socket_bounds.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
// After windows.h:
#include <process.h>
#endif

namespace kadrix {
namespace {

// Starts `work` on a thread nobody joins. On Windows this is a thread of the system's
// own, not a std::thread detached after its start: winpthreads frees the record of a
// thread detached once its function has returned, while that thread's exit still holds
// it; a thread that then takes the record over (the user-interface thread's first
// pthread_self, say) loses it when the exit completes, and hangs at its next use of
// thread-local storage (the next C++ exception). A short piece of work (resolving a
// numeric address) ends that fast on a loaded machine.
void StartUnjoined(std::function<void()> work) {
#ifdef _WIN32
  auto* owned = new std::function<void()>(std::move(work));
  const uintptr_t handle = _beginthreadex(
      nullptr, 0,
      [](void* arg) -> unsigned {
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(arg));
        try {
          (*run)();
        } catch (...) {
        }
        return 0;
      },
      owned, 0, nullptr);
  if (handle == 0) {
    const int error = errno;
    delete owned;
    throw std::system_error(error, std::generic_category());
  }
  CloseHandle(reinterpret_cast<HANDLE>(handle));
#else
  std::thread(std::move(work)).detach();
#endif
}

}  // namespace

TrafficBounds::TrafficBounds(const NetworkLimits& limits, SocketClock::time_point opened)
    : limits_(limits), opened_(opened) {}

void TrafficBounds::Moved(size_t bytes, SocketClock::time_point now) {
  if (bytes == 0 || limits_.MinBytes == 0 || limits_.Window.count() <= 0) return;
  // Bytes within a 32nd of the window are kept together, so that the history stays
  // short however fast the data moves; a burst counts as moved at its last byte.
  if (!bursts_.empty() && now - bursts_.back().First < limits_.Window / 32) {
    bursts_.back().Last = now;
    bursts_.back().Bytes += bytes;
  } else {
    bursts_.push_back({now, now, bytes});
  }
  while (!bursts_.empty() && bursts_.front().Last <= now - limits_.Window) bursts_.pop_front();
}

void TrafficBounds::RequestSent(SocketClock::time_point now) {
  replyRunning_ = true;
  replyDeadline_ = now + limits_.Reply;
}

SocketClock::time_point TrafficBounds::WindowEnd() const {
  if (limits_.MinBytes == 0 || limits_.Window.count() <= 0) return SocketClock::time_point::max();
  // The newest bytes that make up MinBytes leave the window one Window after they
  // moved; no window is judged before the connection is a Window old.
  const SocketClock::time_point earliest = opened_ + limits_.Window;
  uint64_t sum = 0;
  for (auto it = bursts_.rbegin(); it != bursts_.rend(); ++it) {
    sum += it->Bytes;
    if (sum >= limits_.MinBytes) return std::max(earliest, it->Last + limits_.Window);
  }
  return earliest;
}

SocketClock::time_point TrafficBounds::WaitDeadline(SocketClock::time_point now,
                                                    bool receiving) const {
  SocketClock::time_point deadline = std::min(now + limits_.Silence, WindowEnd());
  if (receiving && replyRunning_) deadline = std::min(deadline, replyDeadline_);
  if (deadline <= now) Expired(now, receiving);
  return deadline;
}

void TrafficBounds::Expired(SocketClock::time_point now, bool receiving) const {
  if (receiving && replyRunning_ && replyDeadline_ <= now)
    throw SocketError("the reply did not come in full in time");
  if (WindowEnd() <= now) throw SocketError("the connection is too slow");
  throw SocketError(receiving ? "no data from the server in time"
                              : "the server takes no data: sending timed out");
}

void AbortState::Abort() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_.store(true);
  }
  changed_.notify_all();
  if (wake_) wake_();
}

bool AbortState::RunDetached(std::function<void()> work, SocketClock::time_point deadline) {
  auto done = std::make_shared<bool>(false);  // guarded by mutex_
  try {
    StartUnjoined([self = shared_from_this(), work = std::move(work), done] {
      try {
        work();
      } catch (...) {
        // Nothing may escape a thread; the caller sees the work's own result.
      }
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        *done = true;
      }
      self->changed_.notify_all();
    });
  } catch (const std::system_error& e) {
    throw SocketError(std::string("cannot start a thread: ") + e.what());
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return *done || aborted_.load(); });
  return *done;
}

}  // namespace kadrix
