#include "platform/posix/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace kadrix {

void MakeFolders(const std::string& path, mode_t mode, mode_t parentMode) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), at == path.size() ? mode : parentMode) != 0 && errno != EEXIST)
      throw PlatformError("cannot make the folder " + part + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    throw PlatformError("cannot use the folder " + path + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) throw PlatformError("not a folder: " + path);
}

int WriteWhole(int fd, const void* bytes, size_t size) {
  const char* p = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace kadrix
