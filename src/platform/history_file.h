// The file that holds the upload history: one per user, shared by every copy of
// Kadrix that runs. POSIX and Windows implementations; app/history.h gives it its
// meaning (the records), and tests use the real file in a folder of their own.
//
// Linux: $XDG_STATE_HOME/kadrix/history (an absolute XDG_STATE_HOME), else
// ~/.local/state/kadrix/history; the folder is made 0700 and the file 0600.
// Windows: %LOCALAPPDATA%\Kadrix\history (the Local AppData known folder, which is
// the user's own).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kadrix {

class HistoryFile {
 public:
  // Held while it lives: no other holder of a lock on the same file, in this or any
  // other process, gets one meanwhile. The lock lives on a file of its own beside the
  // history ("history.lock"), so that Replace does not take it away from a waiter.
  class Lock {
   public:
    virtual ~Lock() = default;
  };

  virtual ~HistoryFile() = default;

  // Takes the lock, waiting up to kHistoryLockWaitMs for another holder to let it go.
  // Makes the folder when missing. Throws PlatformError (the folder cannot be made, the
  // wait ran out).
  virtual std::unique_ptr<Lock> TakeLock() = 0;

  // The file's last `limit` bytes at most (the whole file when it is smaller); empty
  // when there is no file. Throws PlatformError when the file is there but cannot be
  // read. Needs no lock: appends are single writes, so a reader sees whole records
  // and at most a torn last line.
  virtual std::string ReadTail(size_t limit) = 0;

  // Adds `bytes` at the file's end in one write (the file made, owner only, when
  // missing), and flushes it to the disk. When the file does not end with a line
  // break (a copy was killed in the middle of a write), one goes first, so that the
  // new record is never glued to a torn one. Call with the lock held. Throws
  // PlatformError; then the file holds what it held, or `bytes` torn at some point.
  virtual void Append(std::string_view bytes) = 0;

  // Replaces the whole file by `bytes`: written aside (owner only), flushed, then
  // renamed over it, so that a kill at any moment leaves the old file or the new one,
  // never a mix. Call with the lock held. Throws PlatformError; the old file is then
  // left as it was.
  virtual void Replace(std::string_view bytes) = 0;
};

// How long TakeLock waits. A holder keeps the lock for a few milliseconds; a longer
// wait means a stuck copy or a file system that does not answer.
constexpr int kHistoryLockWaitMs = 5000;

// The history file of this user at its system place (above). Nothing is touched before
// the first call. Throws PlatformError when there is no such place (no home folder).
std::unique_ptr<HistoryFile> MakeSystemHistoryFile();

// Where the history lives, for the usage text (UTF-8): the path on Linux (or
// "$XDG_STATE_HOME/kadrix/history" when there is no home), "%LOCALAPPDATA%\Kadrix\history"
// on Windows. Never throws.
std::string HistoryPlaceText();

// The file "history" in `folder` (UTF-8), for tests and for a folder given by hand.
std::unique_ptr<HistoryFile> MakeHistoryFileIn(const std::string& folder);

}  // namespace kadrix
