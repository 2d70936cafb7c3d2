// The history file on POSIX: appends through O_APPEND in one write(2), the lock by
// flock(2) on "history.lock" beside it, the replacement through a mkstemp file and
// rename(2).
#include "platform/history_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/files.h"
#include "platform/posix/user_dirs.h"

namespace kadrix {
namespace {

[[noreturn]] void Fail(const std::string& what, int error) {
  throw PlatformError(what + ": " + std::strerror(error));
}

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

class PosixHistoryLock final : public HistoryFile::Lock {
 public:
  explicit PosixHistoryLock(int fd) : fd_(fd) {}
  ~PosixHistoryLock() override {
    flock(fd_, LOCK_UN);
    close(fd_);
  }
  PosixHistoryLock(const PosixHistoryLock&) = delete;
  PosixHistoryLock& operator=(const PosixHistoryLock&) = delete;

 private:
  int fd_;
};

class PosixHistoryFile final : public HistoryFile {
 public:
  explicit PosixHistoryFile(std::string folder) : folder_(std::move(folder)) {
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  }

  std::unique_ptr<Lock> TakeLock() override {
    MakeFolders(folder_, 0700, 0700);
    const std::string path = folder_ + "/history.lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) Fail("cannot open " + path, errno);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(kHistoryLockWaitMs);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      if ((e != EWOULDBLOCK && e != EINTR) || std::chrono::steady_clock::now() >= deadline) {
        close(fd);
        Fail("cannot lock " + path, e == EWOULDBLOCK ? ETIMEDOUT : e);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::make_unique<PosixHistoryLock>(fd);
  }

  std::string ReadTail(size_t limit) override {
    const std::string path = File();
    FdCloser fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
      if (errno == ENOENT) return {};
      Fail("cannot open " + path, errno);
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) Fail("cannot read " + path, errno);
    if (!S_ISREG(st.st_mode)) throw PlatformError("not a file: " + path);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t start = size > limit ? size - limit : 0;
    std::string out;
    out.resize(static_cast<size_t>(size - start));
    size_t got = 0;
    while (got < out.size()) {
      ssize_t n = pread(fd.get(), out.data() + got, out.size() - got,
                        static_cast<off_t>(start + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail("cannot read " + path, errno);
      if (n == 0) break;  // shortened meanwhile
      got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
  }

  void Append(std::string_view bytes) override {
    const std::string path = File();
    FdCloser fd(open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) Fail("cannot open " + path, errno);
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) Fail("cannot use " + path, errno);
    if (!S_ISREG(st.st_mode)) throw PlatformError("not a file: " + path);
    // Owner only, also for a file that another program made.
    if ((st.st_mode & 077) != 0 && fchmod(fd.get(), 0600) != 0) Fail("cannot protect " + path, errno);
    std::string record;
    if (st.st_size > 0) {
      char last = '\n';
      if (pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') record += '\n';
    }
    record += bytes;
    if (const int e = WriteWhole(fd.get(), record.data(), record.size()); e != 0) Fail("cannot write " + path, e);
    if (fsync(fd.get()) != 0 && errno != EINVAL) Fail("cannot write " + path, errno);
  }

  void Replace(std::string_view bytes) override {
    MakeFolders(folder_, 0700, 0700);
    const std::string path = File();
    std::string temp = folder_ + "/.history-XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) Fail("cannot make a file in " + folder_, errno);
    int error = WriteWhole(fd, bytes.data(), bytes.size());
    if (error == 0 && fsync(fd) != 0 && errno != EINVAL) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
      unlink(temp.c_str());
      Fail("cannot write " + path, error);
    }
    // The new name on the disk too: a power cut then leaves the new file.
    const int dir = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
  }

 private:
  std::string File() const { return folder_ + "/history"; }
  std::string folder_;
};

}  // namespace

std::unique_ptr<HistoryFile> MakeHistoryFileIn(const std::string& folder) {
  return std::make_unique<PosixHistoryFile>(folder);
}

namespace {

// The history's folder; empty when there is none.
std::string HistoryFolder() {
  std::string state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') {
    state = xdg;
  } else {
    const std::string home = UserHomeDirectory();
    if (home.empty()) return {};
    state = home + "/.local/state";
  }
  while (state.size() > 1 && state.back() == '/') state.pop_back();
  return state + "/kadrix";
}

}  // namespace

std::unique_ptr<HistoryFile> MakeSystemHistoryFile() {
  const std::string folder = HistoryFolder();
  if (folder.empty()) throw PlatformError("no folder for the history (HOME is not set)");
  return MakeHistoryFileIn(folder);
}

std::string HistoryPlaceText() {
  try {
    const std::string folder = HistoryFolder();
    return folder.empty() ? "$XDG_STATE_HOME/kadrix/history" : folder + "/history";
  } catch (...) {
    return {};
  }
}

}  // namespace kadrix
