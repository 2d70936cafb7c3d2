// Runs inside a private D-Bus session whose Secret Service prompts and never answers
// (run_with_prompting_keyring.sh): every call is bounded by the keeper's budgets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/linux/settings_store.h"

namespace kadrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string ServiceLog() {
  std::stringstream ss;
  ss << std::ifstream(std::getenv("PROMPT_LOG")).rdbuf();
  return ss.str();
}

// How long `call` took.
template <typename F>
Clock::duration Timed(F call) {
  const auto start = Clock::now();
  call();
  return Clock::now() - start;
}

TEST(SecretServicePrompt, WritesShareOneBudgetAndTheWaitedPromptIsDismissed) {
  auto keeper = MakeSecretServiceKeeper(1500ms);
  const auto first = Timed([&] { EXPECT_FALSE(keeper->Store(u"SendPwd", u"one")); });
  const auto second = Timed([&] { EXPECT_FALSE(keeper->Store(u"ProxyPwd", u"two")); });
  EXPECT_GE(first, 1400ms);  // it did wait on the prompt...
  EXPECT_LT(first, 10s);     // ...and gave up at the budget
  EXPECT_LT(second, 1s);     // nothing left of the budget: no second wait
  const std::string log = ServiceLog();
  EXPECT_NE(log.find("create Kadrix: SendPwd\nseen-at-prompt: \nprompt\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("dismiss"), std::string::npos) << log;  // the prompt is not left up
  EXPECT_EQ(log.find("create Kadrix: ProxyPwd"), std::string::npos) << log;
}

TEST(SecretServicePrompt, ReadsHaveABudgetOfTheirOwn) {
  auto keeper = MakeSecretServiceKeeper(1500ms);
  const auto write = Timed([&] { EXPECT_FALSE(keeper->Store(u"SendPwd", u"one")); });
  const auto read = Timed([&] { EXPECT_FALSE(keeper->Lookup(u"SendPwd")); });
  const auto again = Timed([&] { EXPECT_FALSE(keeper->Lookup(u"ProxyPwd")); });
  EXPECT_GE(write, 1400ms);
  EXPECT_GE(read, 1400ms);  // not cut short by the spent write budget
  EXPECT_LT(read, 10s);
  EXPECT_LT(again, 1s);
  EXPECT_NE(ServiceLog().find("unlock\n"), std::string::npos) << ServiceLog();
}

}  // namespace
}  // namespace kadrix
