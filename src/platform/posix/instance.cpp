#include "platform/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace kadrix {
namespace {

// Opens (creating it when missing) the lock file at `path`: only a regular file of
// ours, never through a symbolic link, and closed across exec so that the clipboard
// holder and the browser never hold the lock. -1 when that cannot be had.
int OpenLockFile(const std::string& path) {
  const int fd =
      open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return -1;
  }
  return fd;
}

// A directory of ours that nobody else may write to.
bool IsPrivateDirectory(const char* path) {
  struct stat st {};
  return path && path[0] == '/' && stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool TakeSingleInstanceLock() {
  int fd = -1;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (IsPrivateDirectory(runtime)) fd = OpenLockFile(std::string(runtime) + "/kadrix.lock");
  if (fd < 0) fd = OpenLockFile("/tmp/kadrix-" + std::to_string(geteuid()) + ".lock");
  if (fd < 0) return true;
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;  // the descriptor stays open, and the lock held, until exit
  const bool held = errno == EWOULDBLOCK;
  close(fd);
  return !held;
}

}  // namespace kadrix
