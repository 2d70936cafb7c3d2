// The main of the unit and integration tests. Under KADRIX_REQUIRE_ALL (the test
// command, which installs everything a test needs) a skipped test fails: a check that
// the machine cannot make is not a pass. The only skips allowed there are for what no
// install can change, named below.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

constexpr const char* kAllowedSkips[] = {
    // The kernel accepted every connection of the filler into the queue of a listener
    // that accepts none (its backlog is the system's choice).
    "the system queues every connection",
};

class SkipIsFailure final : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& info) override {
    const ::testing::TestResult& result = *info.result();
    for (int i = 0; i < result.total_part_count(); ++i) {
      const ::testing::TestPartResult& part = result.GetTestPartResult(i);
      if (!part.skipped() || Allowed(part.message())) continue;
      ADD_FAILURE_AT(part.file_name() ? part.file_name() : "?", part.line_number())
          << "skipped under KADRIX_REQUIRE_ALL: " << part.message();
      return;
    }
  }
  static bool Allowed(const std::string& message) {
    for (const char* allowed : kAllowedSkips)
      if (message.find(allowed) != std::string::npos) return true;
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* requireAll = std::getenv("KADRIX_REQUIRE_ALL");
  // Appended, it hears of a test's end before the printer (GoogleTest tells the end
  // to its listeners last first): the test is reported as failed, not skipped.
  if (requireAll && *requireAll)
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipIsFailure);
  return RUN_ALL_TESTS();
}
