// The settings window's row for the key that starts a capture: what it shows, what it
// accepts, and what it asks of the desktop's binder, over a fake binder and a real
// record file.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/desktop_shortcut.h"
#include "platform/platform.h"

namespace kadrix {
namespace {

namespace fs = std::filesystem;

// What the desktop saw: its bindings by key, and the calls made.
struct FakeDesktop {
  std::string BoundKey, BoundCommand;
  int Binds = 0, Removes = 0;
  std::string FailWith;  // non-empty: the next call throws this
};

class FakeBinder : public DesktopShortcut {
 public:
  explicit FakeBinder(FakeDesktop& desktop) : d_(desktop) {}
  std::string Bind(const ShortcutKey& key, const std::string& command,
                   ShortcutRecord& record) override {
    ++d_.Binds;
    if (!d_.FailWith.empty()) throw PlatformError(d_.FailWith);
    d_.BoundKey = ShownKey(key);
    d_.BoundCommand = command;
    record.Bound = true;
    record.Taken = {{"channel", "/commands/custom/Print", "xfce4-screenshooter -f"}};
    return "Kadrix: клавиша " + ShownKey(key) + " запускает снимок.\n";
  }
  std::string Remove(ShortcutRecord& record) override {
    ++d_.Removes;
    if (!d_.FailWith.empty()) throw PlatformError(d_.FailWith);
    d_.BoundKey.clear();
    record = {};
    return "Kadrix: клавиша снята.\n";
  }

 private:
  FakeDesktop& d_;
};

class ShortcutSettingsTest : public ::testing::Test {
 protected:
  ShortcutSettingsTest() {
    char pattern[] = "/tmp/kadrix-shortcut-XXXXXX";
    root_ = mkdtemp(pattern);
  }
  ~ShortcutSettingsTest() override { fs::remove_all(root_); }

  fs::path Record() const { return root_ / "Brenmoor" / "Kadrix-shortcut.conf"; }

  // A window's row as it opens, over the record file as it is now.
  ShortcutSettings Row(bool binds = true, const std::string& name = "XFCE") {
    ShortcutPlace place;
    if (binds) place.Binder = std::make_unique<FakeBinder>(desktop_);
    place.Desktop = name;
    place.Command = "/opt/kadrix/kadrix";
    place.RecordPath = Record();
    return ShortcutSettings(std::move(place));
  }

  fs::path root_;
  FakeDesktop desktop_;
};

TEST_F(ShortcutSettingsTest, BindsTheTypedKeyShowsItNextTimeAndRemovesIt) {
  EXPECT_EQ(Row().Current(), "");
  {
    ShortcutSettings row = Row();
    ASSERT_TRUE(row.CanBind());
    EXPECT_EQ(row.Apply("  ctrl+alt+s "), "");
    EXPECT_EQ(desktop_.BoundKey, "Ctrl+Alt+S");
    EXPECT_EQ(desktop_.BoundCommand, "/opt/kadrix/kadrix");
    // Saved again without a change: the desktop is not asked twice.
    EXPECT_EQ(row.Apply("Ctrl+Alt+S"), "");
    EXPECT_EQ(desktop_.Binds, 1);
  }
  EXPECT_EQ(Row().Current(), "Ctrl+Alt+S");
  EXPECT_EQ(LoadShortcutRecord(Record()).Taken.size(), 1u);

  for (const char* none : {"", "none"}) {
    SCOPED_TRACE(none);
    desktop_.BoundKey = "Ctrl+Alt+S";
    std::ofstream(Record()) << "bound\nkey\tCtrl+Alt+S\n";
    ShortcutSettings row = Row();
    EXPECT_EQ(row.Apply(none), "");
    EXPECT_EQ(desktop_.BoundKey, "");
    EXPECT_FALSE(fs::exists(Record()));
    EXPECT_EQ(Row().Current(), "");
  }
  EXPECT_EQ(desktop_.Removes, 2);
  // Nothing bound: an empty field asks nothing of the desktop.
  EXPECT_EQ(Row().Apply(""), "");
  EXPECT_EQ(desktop_.Removes, 2);
}

// A record written before the key was kept: bound, no key shown, and clearing the
// field still removes the binding.
TEST_F(ShortcutSettingsTest, AnOlderRecordCanStillBeCleared) {
  fs::create_directories(Record().parent_path());
  std::ofstream(Record()) << "bound\t/commands/custom/Print\n";
  ShortcutSettings row = Row();
  EXPECT_EQ(row.Current(), "");
  EXPECT_EQ(row.Apply(""), "");
  EXPECT_EQ(desktop_.Removes, 1);
}

TEST_F(ShortcutSettingsTest, ADesktopThatFailsKeepsTheRecordAndSaysWhy) {
  EXPECT_EQ(Row().Apply("Print"), "");
  desktop_.FailWith = "xfconf не отвечает.";
  ShortcutSettings row = Row();
  EXPECT_EQ(row.Apply("F12"), "Клавиша F12 не назначена: xfconf не отвечает.");
  EXPECT_EQ(row.Apply(""), "Клавиша не снята: xfconf не отвечает.");
  EXPECT_EQ(row.Current(), "Print");
  EXPECT_EQ(Row().Current(), "Print");
  EXPECT_EQ(desktop_.BoundKey, "Print");
}

TEST_F(ShortcutSettingsTest, KeysNotUnderstoodAreRefusedBeforeTheDesktopIsAsked) {
  ShortcutSettings row = Row();
  for (const char* fine : {"Print", " Shift+F12 ", "", "none", "NONE"}) EXPECT_EQ(row.Check(fine), "") << fine;
  for (const char* bad : {"Ctrl+Nope+x", "Ctrl+", "Принт"}) {
    SCOPED_TRACE(bad);
    const std::string said = row.Check(bad);
    EXPECT_NE(said.find(std::string("«") + bad + "» не понята"), std::string::npos) << said;
    EXPECT_EQ(row.Apply(bad), said);
  }
  EXPECT_EQ(desktop_.Binds, 0);
  EXPECT_FALSE(fs::exists(Record()));
}

// Where the program does not bind (sway), the row is the line for the configuration,
// as `--shortcut` prints it, and nothing is written.
TEST_F(ShortcutSettingsTest, WithoutABinderTheRowIsTheConfigurationLine) {
  ShortcutSettings row = Row(false, "sway");
  EXPECT_FALSE(row.CanBind());
  const std::string line = row.ConfigLine();
  EXPECT_NE(line.find("bindsym Print exec /opt/kadrix/kadrix"), std::string::npos) << line;
  EXPECT_NE(line.find("~/.config/sway/config"), std::string::npos) << line;
  EXPECT_NE(line.back(), '\n');
  EXPECT_EQ(row.Apply("F12"), "");
  EXPECT_FALSE(fs::exists(Record()));
}

}  // namespace
}  // namespace kadrix
