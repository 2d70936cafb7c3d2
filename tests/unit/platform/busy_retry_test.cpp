// The bounded retry of a busy clipboard that every desktop uses.
#include "platform/busy_retry.h"

#include <gtest/gtest.h>

#include <vector>

namespace kadrix {
namespace {

using std::chrono::milliseconds;

TEST(RetryWhileBusy, TriesTenTimesThirtyMillisecondsApartThenGivesUp) {
  struct Row {
    int SucceedsAt;  // the attempt that succeeds (1-based), 0: none
    bool Expected;
    int Attempts;  // attempts made
  };
  for (const Row& row : {Row{1, true, 1}, Row{6, true, 6}, Row{10, true, 10}, Row{11, false, 10},
                         Row{0, false, 10}}) {
    SCOPED_TRACE(row.SucceedsAt);
    int attempts = 0;
    std::vector<milliseconds> pauses;
    const bool done = RetryWhileBusy([&] { return ++attempts == row.SucceedsAt; }, {}, {},
                                     [&](milliseconds ms) { pauses.push_back(ms); });
    EXPECT_EQ(done, row.Expected);
    EXPECT_EQ(attempts, row.Attempts);
    EXPECT_EQ(pauses,
              std::vector<milliseconds>(static_cast<size_t>(row.Attempts - 1), milliseconds(30)));
  }
}

TEST(RetryWhileBusy, StopsWhenTheTimeIsUp) {
  int attempts = 0, checks = 0;
  EXPECT_FALSE(RetryWhileBusy([&] { return ++attempts > 100; }, {}, [&] { return ++checks < 3; },
                              [](milliseconds) {}));
  EXPECT_EQ(attempts, 3);
}

}  // namespace
}  // namespace kadrix
