// The keys `kadrix --shortcut` takes, and how each desktop writes them.
#include "platform/linux/shortcut_key.h"

#include <gtest/gtest.h>

namespace kadrix {
namespace {

TEST(ParseShortcutKey, KeysAndTheirSpellings) {
  struct Case {
    const char* Text;
    const char* Gnome;
    const char* Xfce;
    const char* Sway;
    const char* Shown;
  };
  const Case cases[] = {
      {"Print", "Print", "Print", "Print", "Print"},
      {"print", "Print", "Print", "Print", "Print"},
      {"Ctrl+Alt+S", "<Control><Alt>s", "<Primary><Alt>s", "Ctrl+Mod1+s", "Ctrl+Alt+S"},
      {"alt+control+s", "<Control><Alt>s", "<Primary><Alt>s", "Ctrl+Mod1+s", "Ctrl+Alt+S"},
      {"Shift+Print", "<Shift>Print", "<Shift>Print", "Shift+Print", "Shift+Print"},
      {"Super+f12", "<Super>F12", "<Super>F12", "Mod4+F12", "Super+F12"},
      {"Win+page_up", "<Super>Page_Up", "<Super>Page_Up", "Mod4+Page_Up", "Super+Page_Up"},
      {"Ctrl+1", "<Control>1", "<Primary>1", "Ctrl+1", "Ctrl+1"},
      {"XF86Tools", "XF86Tools", "XF86Tools", "XF86Tools", "XF86Tools"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::optional<ShortcutKey> key = ParseShortcutKey(c.Text);
    ASSERT_TRUE(key);
    EXPECT_EQ(GnomeAccelerator(*key), c.Gnome);
    EXPECT_EQ(XfceAccelerator(*key), c.Xfce);
    EXPECT_EQ(SwayKey(*key), c.Sway);
    EXPECT_EQ(ShownKey(*key), c.Shown);
  }
}

TEST(ParseShortcutKey, NotKeys) {
  for (const char* text : {"", "+", "Ctrl+", "+S", "Ctrl+Ctrl+S", "Hyper+S", "Ctrl+Alt",
                           "Ctrl+a b", "Ctrl+<s>", "Ctrl+Alt+S;reboot", "Print\n",
                           "$(reboot)", "Ctrl++"})
    EXPECT_FALSE(ParseShortcutKey(text)) << "[" << text << "]";
}

// What GNOME and Xfce hold in their settings, read back for comparing: each desktop's
// own spelling of a key gives the same key as ours, and other text gives none.
TEST(KeyOfAccelerator, BothDesktopsSpellingsAndOtherText) {
  for (const char* text : {"Print", "Ctrl+Alt+S", "Shift+Print", "Super+F12"}) {
    SCOPED_TRACE(text);
    const std::optional<ShortcutKey> key = ParseShortcutKey(text);
    ASSERT_TRUE(key);
    for (const std::string& accel : {GnomeAccelerator(*key), XfceAccelerator(*key)}) {
      const std::optional<ShortcutKey> back = KeyOfAccelerator(accel);
      ASSERT_TRUE(back) << accel;
      EXPECT_EQ(ShownKey(*back), ShownKey(*key)) << accel;
    }
  }
  const std::optional<ShortcutKey> mod1 = KeyOfAccelerator("<Mod1><CONTROL>s");
  ASSERT_TRUE(mod1);
  EXPECT_EQ(ShownKey(*mod1), "Ctrl+Alt+S");
  for (const char* text : {"", "<Primary>", "<Hyper>s", "<Primary s", "<Primary><Primary>s"})
    EXPECT_FALSE(KeyOfAccelerator(text)) << "[" << text << "]";
}

}  // namespace
}  // namespace kadrix
