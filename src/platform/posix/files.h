// What the POSIX services share about files: making a folder with those above it, and
// a write that puts all of its bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace kadrix {

// mkdir -p: makes the missing folders of `path` (absolute), the last one with `mode`,
// those above it with `parentMode` (less the umask); those there already are left as
// they are. Throws PlatformError when one cannot be made or `path` is not a folder.
void MakeFolders(const std::string& path, mode_t mode, mode_t parentMode);

// Writes all `size` bytes at `bytes` to `fd`, again after EINTR; 0, or the errno
// (ENOSPC for a write that took nothing).
int WriteWhole(int fd, const void* bytes, size_t size);

}  // namespace kadrix
