// The key that starts a capture, bound in the running desktop's own shortcut settings:
// one implementation per desktop behind this small interface (GNOME, KDE, Xfce; elsewhere
// the line for the user's configuration is shown).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/shortcut_key.h"

namespace kadrix {

// A key the program took off one of the desktop's own actions, to be given back.
struct TakenKey {
  std::string Schema, Key, Value;  // e.g. org.gnome.shell.keybindings, screenshot, Print
};

// What the program has bound and taken, kept between its runs.
struct ShortcutRecord {
  bool Bound = false;
  std::string BoundAt;  // where the desktop keeps the binding, where it varies (Xfce)
  std::vector<TakenKey> Taken;
};

class DesktopShortcut {
 public:
  virtual ~DesktopShortcut() = default;
  // Binds `key` to `command` (the program's absolute path, quoted for a shell-like
  // split), taking it off the desktop's own screenshot actions that hold it and adding
  // those to `record`. What was bound before (per `record`) is undone first, so that
  // there is one binding. Returns the text for the user. Throws PlatformError.
  virtual std::string Bind(const ShortcutKey& key, const std::string& command,
                           ShortcutRecord& record) = 0;
  // Removes the binding and gives back what `record` says was taken; clears it.
  virtual std::string Remove(ShortcutRecord& record) = 0;
};

// GNOME: a custom keybinding of gnome-settings-daemon's media keys, through GSettings.
// Null where GSettings or GNOME's schemas are missing.
std::unique_ptr<DesktopShortcut> MakeGnomeShortcut();

// KDE Plasma: the "_launch" action of kglobalaccel's component kadrix.desktop (the
// installed menu entry, which kglobalaccel starts). Null without libdbus.
std::unique_ptr<DesktopShortcut> MakeKdeShortcut();

// Xfce: a command of the xfce4-keyboard-shortcuts channel, through xfconf's D-Bus
// service. Null without libdbus.
std::unique_ptr<DesktopShortcut> MakeXfceShortcut();

// `kadrix --shortcut KEY|none`: binds the key on this desktop (XDG_CURRENT_DESKTOP), or
// shows the line to add where the program does not edit the desktop's settings.
// Returns the exit status (2 for a key it does not understand).
int RunShortcutCommand(const std::string& key);

}  // namespace kadrix
