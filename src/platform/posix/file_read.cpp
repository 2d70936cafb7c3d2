#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kadrix {

FileRead ReadWholeFile(const std::string& path, uint64_t limit) {
  FileRead out;
  // O_NONBLOCK: a pipe of that name must not hold the program before the check below.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int e = errno;
    out.Error = std::strerror(e);
    if (e == ENOENT || e == ENOTDIR) out.Result = FileReadResult::Missing;
    if (e == EACCES || e == EPERM) out.Result = FileReadResult::Denied;
    if (e == ENXIO) out.Result = FileReadResult::NotAFile;  // a socket
    return out;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    out.Error = std::strerror(errno);
    close(fd);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    out.Result = FileReadResult::NotAFile;
    return out;
  }
  out = ReadBounded(static_cast<uint64_t>(st.st_size), limit,
                    [fd](uint8_t* into, size_t room, std::string& error) -> int64_t {
                      for (;;) {
                        const ssize_t n = read(fd, into, room);
                        if (n >= 0) return n;
                        if (errno == EINTR) continue;
                        error = std::strerror(errno);
                        return -1;
                      }
                    });
  close(fd);
  return out;
}

}  // namespace kadrix
