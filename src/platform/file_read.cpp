/*
 * Reads through a callback into a growing buffer, so the stated size is only a first guess and the
 * limit decides.
 */
#include "platform/file_read.h"

#include <algorithm>

namespace kadrix {

FileRead ReadBounded(uint64_t size, uint64_t limit, const ReadSome& readSome) {
  FileRead out;
  if (size > limit) {
    out.Result = FileReadResult::TooLarge;
    return out;
  }
  // The file may grow meanwhile: read one byte past the bound to see it.
  out.Bytes.resize(static_cast<size_t>(size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == out.Bytes.size()) {
      if (got > limit) break;
      // Capped at limit + 1, enough to prove an overrun: with size 100 and limit 10000 the buffer
      // goes from 101 to 4298, then to 10001 bytes.
      out.Bytes.resize(static_cast<size_t>(std::min<uint64_t>(limit + 1, got * 2 + 4096)));
    }
    const int64_t n = readSome(out.Bytes.data() + got, out.Bytes.size() - got, out.Error);
    if (n < 0) {
      out.Bytes.clear();
      out.Result = FileReadResult::Failed;
      return out;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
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
