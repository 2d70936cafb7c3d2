// The command line: what each start asks for, and the texts it answers with.
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace kadrix {
namespace {

struct Case {
  std::vector<std::string> Arguments;
  StartAction Action;
  std::string BadArgument;
  int ExitCode;
  std::string Value = {};
  bool MissingValue = false;
  int DelaySeconds = 0;
  std::string BadValueOf = "";
  std::string ShortcutKey = "";
};

TEST(ParseCommandLine, Table) {
  const Case cases[] = {
      {{}, StartAction::Capture, "", 0},
      {{"--help"}, StartAction::Help, "", 0},
      {{"-h"}, StartAction::Help, "", 0},
      {{"--version"}, StartAction::Version, "", 0},
      {{"--settings"}, StartAction::Settings, "", 0},
      {{"--bogus"}, StartAction::BadUsage, "--bogus", 2},
      {{"-x"}, StartAction::BadUsage, "-x", 2},
      {{"picture.png"}, StartAction::BadUsage, "picture.png", 2},
      {{""}, StartAction::BadUsage, "", 2},
      {{"--HELP"}, StartAction::BadUsage, "--HELP", 2},
      {{"--help=1"}, StartAction::BadUsage, "--help=1", 2},
      {{"--version", "--help"}, StartAction::BadUsage, "--help", 2},
      {{"--settings", "extra"}, StartAction::BadUsage, "extra", 2},
      {{"--history"}, StartAction::History, "", 0},
      {{"--history", "x"}, StartAction::BadUsage, "x", 2},
      {{"--upload", "a b.png"}, StartAction::Upload, "", 0, "a b.png"},
      {{"--upload", "--help"}, StartAction::Upload, "", 0, "--help"},
      {{"--upload=pic.png"}, StartAction::Upload, "", 0, "pic.png"},
      {{"--upload"}, StartAction::BadUsage, "--upload", 2, "", true},
      {{"--upload="}, StartAction::BadUsage, "--upload=", 2, "", true},
      {{"--upload", ""}, StartAction::BadUsage, "--upload", 2, "", true},
      {{"--upload", "a.png", "b.png"}, StartAction::BadUsage, "b.png", 2},
      {{"--delete", "http://x/1.png"}, StartAction::Delete, "", 0, "http://x/1.png"},
      {{"--delete"}, StartAction::BadUsage, "--delete", 2, "", true},
      {{"--history=1"}, StartAction::BadUsage, "--history=1", 2},
      {{"--delay", "5"}, StartAction::Capture, "", 0, "", false, 5},
      {{"--delay", "0"}, StartAction::Capture, "", 0, "", false, 0},
      {{"--delay", "60"}, StartAction::Capture, "", 0, "", false, 60},
      {{"--delay", "007"}, StartAction::Capture, "", 0, "", false, 7},
      {{"--delay=12"}, StartAction::Capture, "", 0, "", false, 12},
      {{"--delay", "61"}, StartAction::BadUsage, "61", 2, "", false, 0, "--delay"},
      {{"--delay", "-1"}, StartAction::BadUsage, "-1", 2, "", false, 0, "--delay"},
      {{"--delay", "+5"}, StartAction::BadUsage, "+5", 2, "", false, 0, "--delay"},
      {{"--delay", "1.5"}, StartAction::BadUsage, "1.5", 2, "", false, 0, "--delay"},
      {{"--delay", " 5"}, StartAction::BadUsage, " 5", 2, "", false, 0, "--delay"},
      {{"--delay", "99999999999"}, StartAction::BadUsage, "99999999999", 2, "", false, 0, "--delay"},
      {{"--delay", ""}, StartAction::BadUsage, "", 2, "", false, 0, "--delay"},
      {{"--delay="}, StartAction::BadUsage, "", 2, "", false, 0, "--delay"},
      {{"--delay"}, StartAction::BadUsage, "", 2, "", false, 0, "--delay"},
      {{"--delay", "--help"}, StartAction::BadUsage, "--help", 2, "", false, 0, "--delay"},
      {{"--delay", "3", "--settings"}, StartAction::BadUsage, "--settings", 2},
      {{"--delay=3", "4"}, StartAction::BadUsage, "4", 2},
      {{"--delayed"}, StartAction::BadUsage, "--delayed", 2},
      {{"--help", "--delay"}, StartAction::BadUsage, "--delay", 2},
      {{"--shortcut", "Print"}, StartAction::Shortcut, "", 0, "", false, 0, "", "Print"},
      {{"--shortcut=Ctrl+Alt+S"}, StartAction::Shortcut, "", 0, "", false, 0, "", "Ctrl+Alt+S"},
      {{"--shortcut", "none"}, StartAction::Shortcut, "", 0, "", false, 0, "", "none"},
      {{"--shortcut"}, StartAction::BadUsage, "", 2, "", false, 0, "--shortcut"},
      {{"--shortcut="}, StartAction::BadUsage, "", 2, "", false, 0, "--shortcut"},
      {{"--shortcut", "Print", "x"}, StartAction::BadUsage, "x", 2},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.Arguments) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    const CommandLine line = ParseCommandLine(c.Arguments);
    EXPECT_EQ(line.Action, c.Action);
    EXPECT_EQ(line.BadArgument, c.BadArgument);
    if (c.Action != StartAction::BadUsage) {
      EXPECT_EQ(line.Value, c.Value);
    }
    EXPECT_EQ(line.MissingValue, c.MissingValue);
    EXPECT_EQ(line.DelaySeconds, c.DelaySeconds);
    EXPECT_EQ(line.BadValueOf, c.BadValueOf);
    EXPECT_EQ(line.ShortcutKey, c.ShortcutKey);
    if (c.Action == StartAction::Help || c.Action == StartAction::Version ||
        c.Action == StartAction::BadUsage) {
      EXPECT_EQ(CommandLineExitCode(c.Action), c.ExitCode);
    }
  }
}

TEST(CommandLineTexts, UsageNamesOptionsAndSettingsPlace) {
  const std::string usage = UsageText("/home/anna/.config/Brenmoor/Kadrix.conf");
  for (const char* option : {"--settings", "--help", "--version", "--history", "--upload ФАЙЛ",
                             "--delete ССЫЛКА"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  EXPECT_NE(UsageText("X", "/home/anna/.local/state/kadrix/history")
                .find("/home/anna/.local/state/kadrix/history\n"),
            std::string::npos);
  EXPECT_NE(usage.find("/home/anna/.config/Brenmoor/Kadrix.conf\n"), std::string::npos);
  EXPECT_EQ(usage.back(), '\n');
  // Where the picture of a failed upload goes.
  EXPECT_NE(usage.find("Kadrix внутри папки\nизображений"), std::string::npos);

  const std::string bad = BadUsageText(ParseCommandLine({"--frobnicate"}), "X");
  EXPECT_EQ(bad.rfind("kadrix: ", 0), 0u);
  EXPECT_NE(bad.find("--frobnicate"), std::string::npos);
  EXPECT_NE(bad.find(UsageText("X")), std::string::npos);

  const std::string missing = BadUsageText(ParseCommandLine({"--upload"}), "X");
  EXPECT_EQ(missing.rfind("kadrix: параметру «--upload» нужно значение\n", 0), 0u) << missing;
  EXPECT_NE(usage.find("--delay СЕКУНДЫ"), std::string::npos);
  EXPECT_NE(usage.find("--shortcut КЛАВИША"), std::string::npos);
  EXPECT_EQ(BadUsageText(ParseCommandLine({"--shortcut"}), "X")
                .rfind("kadrix: для --shortcut нужна клавиша: например, Print, Ctrl+Alt+S или none\n", 0),
            0u);

  // A wrong delay says what is wanted, and what was given when something was.
  const std::string wrong = BadUsageText(ParseCommandLine({"--delay", "abc"}), "X");
  EXPECT_EQ(wrong.rfind("kadrix: для --delay нужно целое число секунд от 0 до 60, а не «abc»\n\n", 0),
            0u)
      << wrong;
  EXPECT_NE(wrong.find(UsageText("X")), std::string::npos);
  const std::string noDelay = BadUsageText(ParseCommandLine({"--delay"}), "X");
  EXPECT_EQ(noDelay.rfind("kadrix: для --delay нужно целое число секунд от 0 до 60\n\n", 0), 0u)
      << noDelay;
}

TEST(CommandLineTexts, VersionIsTheBuilds) {
  EXPECT_EQ(VersionText(), std::string("Kadrix ") + KADRIX_VERSION + "\n");
  EXPECT_NE(std::string(KADRIX_VERSION), "");
}

}  // namespace
}  // namespace kadrix
