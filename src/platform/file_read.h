// Reading a file that the user names on the command line (kadrix --upload FILE).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kadrix {

enum class FileReadResult {
  Read,        // Bytes holds the whole file
  TooLarge,    // the file has more than `limit` bytes; Bytes is empty
  NotAFile,    // a folder, a device, a pipe: nothing was read
  Missing,     // no such file
  Denied,      // the user may not read it (or another program holds it locked)
  Failed,      // another error of the system: Error says which
};

struct FileRead {
  FileReadResult Result = FileReadResult::Failed;
  std::vector<uint8_t> Bytes;
  std::string Error;  // the system's reason (UTF-8) for Missing, Denied and Failed
};

// Reads all of the regular file at `path` (UTF-8 on Windows, the bytes as given on
// POSIX), at most `limit` bytes: memory is bounded by `limit`. The file is opened for
// reading only and never changed. Never throws but std::bad_alloc.
FileRead ReadWholeFile(const std::string& path, uint64_t limit);

// What both systems' ReadWholeFile share, once the file is open: reads a file that its
// system says has `size` bytes through `readSome` (which puts at most `room` bytes at
// `into` and returns how many, 0 at the end, or -1 with `error` set, the system's
// reason), keeping at most `limit` bytes. A file over `limit`, or one that grows past
// it meanwhile, is TooLarge with nothing kept; a read error is Failed.
using ReadSome = std::function<int64_t(uint8_t* into, size_t room, std::string& error)>;
FileRead ReadBounded(uint64_t size, uint64_t limit, const ReadSome& readSome);

}  // namespace kadrix
