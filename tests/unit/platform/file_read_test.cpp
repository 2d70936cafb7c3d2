// The bounded read that both systems' ReadWholeFile share, over a scripted file: what
// the system says its size is, and what each read gives.
#include "platform/file_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace kadrix {
namespace {

struct Script {
  std::string Bytes;   // what the reads give, in all
  int FailAfter = -1;  // the read after this many bytes fails (-1: none does)
  size_t Piece = 3;    // at most this much a read
};

FileRead ReadScripted(uint64_t size, uint64_t limit, const Script& script) {
  size_t at = 0;
  return ReadBounded(size, limit, [&](uint8_t* into, size_t room, std::string& error) -> int64_t {
    if (script.FailAfter >= 0 && at >= static_cast<size_t>(script.FailAfter)) {
      error = "Input/output error";
      return -1;
    }
    const size_t n = std::min({room, script.Piece, script.Bytes.size() - at});
    std::memcpy(into, script.Bytes.data() + at, n);
    at += n;
    return static_cast<int64_t>(n);
  });
}

TEST(ReadBounded, KeepsTheWholeFileWithinTheBoundAndNothingPastIt) {
  const struct {
    const char* Name;
    uint64_t Size, Limit;
    Script File;
    FileReadResult Result;
    std::string Bytes;
  } cases[] = {
      {"as large as the bound", 8, 8, {"abcdefgh"}, FileReadResult::Read, "abcdefgh"},
      {"an empty file", 0, 8, {""}, FileReadResult::Read, ""},
      {"said to be over the bound", 9, 8, {"abcdefghi"}, FileReadResult::TooLarge, ""},
      {"grown past the bound meanwhile", 2, 8, {"abcdefghijk"}, FileReadResult::TooLarge, ""},
      {"grown within the bound", 2, 8, {"abcdef"}, FileReadResult::Read, "abcdef"},
      {"shortened meanwhile", 8, 8, {"abc"}, FileReadResult::Read, "abc"},
      {"a read that fails", 8, 8, {"abcdefgh", 3}, FileReadResult::Failed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const FileRead read = ReadScripted(c.Size, c.Limit, c.File);
    EXPECT_EQ(read.Result, c.Result);
    EXPECT_EQ(std::string(read.Bytes.begin(), read.Bytes.end()), c.Bytes);
    EXPECT_EQ(read.Error, c.Result == FileReadResult::Failed ? "Input/output error" : "");
  }
}

}  // namespace
}  // namespace kadrix
