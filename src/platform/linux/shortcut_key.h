// A key as `kadrix --shortcut` takes it ("Print", "Ctrl+Alt+S", "Shift+F12"), and how
// each desktop writes it in its shortcut settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kadrix {

struct ShortcutKey {
  bool Ctrl = false, Alt = false, Shift = false, Super = false;
  // The key itself as an X keysym name: "Print", "F12", "s" (letters in lower case).
  std::string Name;

  bool operator==(const ShortcutKey&) const = default;
};

// Reads "[Modifier+]...Key": modifiers Ctrl (Control), Alt, Shift, Super (Meta, Win), in
// any case and order, each at most once; the key a letter, a digit, or a keysym name of
// letters, digits and underscores ("Print", "F5", "Page_Up"), one or two letters in any
// case (a modifier's name is no key). Nothing when the text is not such a key.
std::optional<ShortcutKey> ParseShortcutKey(std::string_view text);

// The key of a GTK accelerator as GNOME and Xfce write them ("<Primary><Alt>s",
// "<Control>Print", "<Mod1>F5"), for comparing; nothing for any other text.
std::optional<ShortcutKey> KeyOfAccelerator(std::string_view accel);

// GNOME's accelerator: "<Control><Alt>s", "Print".
std::string GnomeAccelerator(const ShortcutKey& key);
// Xfce's: "<Primary><Alt>s".
std::string XfceAccelerator(const ShortcutKey& key);
// sway's bindsym key: "Ctrl+Mod1+s".
std::string SwayKey(const ShortcutKey& key);
// As the user wrote it, tidied: "Ctrl+Alt+S", "Print".
std::string ShownKey(const ShortcutKey& key);

}  // namespace kadrix
