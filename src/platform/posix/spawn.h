// Starting helper programs without a shell: the spawn attributes every child of ours
// gets, so that it does not inherit our signal mask or handlers.
#pragma once

#include <spawn.h>

namespace kadrix {

// posix_spawn attributes with an empty signal mask and every signal at its default
// action; with `newSession`, the child also leads a session of its own (setsid), so
// that it outlives us and our terminal.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(bool newSession);
  ~SpawnAttributes();
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

}  // namespace kadrix
