// How every desktop treats a clipboard that another program holds for a moment (a
// clipboard manager, a remote-desktop client, a password manager): it tries again, a
// bounded number of times, before it gives up.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kadrix {

struct BusyRetry {
  int Attempts = 10;
  std::chrono::milliseconds Pause{30};  // between two attempts: about 300 ms in all
};

// Calls `attempt` until it answers true, at most retry.Attempts times (once at least),
// with `pause` (a plain sleep by default) of retry.Pause between two of them, and
// never once `stillTime` (when given) answers false. Returns whether an attempt
// succeeded.
inline bool RetryWhileBusy(const std::function<bool()>& attempt, const BusyRetry& retry = {},
                           const std::function<bool()>& stillTime = {},
                           const std::function<void(std::chrono::milliseconds)>& pause = {}) {
  for (int i = 0;; ++i) {
    if (attempt()) return true;
    if (i + 1 >= retry.Attempts || (stillTime && !stillTime())) return false;
    if (pause)
      pause(retry.Pause);
    else
      std::this_thread::sleep_for(retry.Pause);
  }
}

}  // namespace kadrix
