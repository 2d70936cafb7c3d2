#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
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
  if (static_cast<uint64_t>(st.st_size) > limit) {
    close(fd);
    out.Result = FileReadResult::TooLarge;
    return out;
  }
  // The file may grow meanwhile: read one byte past the bound to see it.
  out.Bytes.resize(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == out.Bytes.size()) {
      if (got > limit) break;
      out.Bytes.resize(std::min<uint64_t>(limit + 1, got * 2 + 4096));
    }
    const ssize_t n = read(fd, out.Bytes.data() + got, out.Bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.Error = std::strerror(errno);
      out.Bytes.clear();
      close(fd);
      return out;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got > limit) {
    out.Bytes.clear();
    out.Result = FileReadResult::TooLarge;
    return out;
  }
  out.Bytes.resize(got);
  out.Result = FileReadResult::Read;
  return out;
}

}  // namespace kadrix
