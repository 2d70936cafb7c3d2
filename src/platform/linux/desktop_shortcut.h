// The key that starts a capture, bound in the running desktop's own shortcut settings:
// one implementation per desktop behind this small interface (GNOME, KDE, Xfce; elsewhere
// the line for the user's configuration is shown).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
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
  std::string Key;  // the bound key as shown ("Ctrl+Alt+S"), while Bound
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

// Where the key is bound: the running desktop's binder (null where the program does not
// edit the desktop's settings), the desktop's name (XDG_CURRENT_DESKTOP), the command
// that starts a capture, and the file that keeps the record.
struct ShortcutPlace {
  std::unique_ptr<DesktopShortcut> Binder;
  std::string Desktop;
  std::string Command;
  std::filesystem::path RecordPath;
};
// This session's place: XDG_CURRENT_DESKTOP, this program, the file beside the settings.
ShortcutPlace ThisShortcutPlace();

ShortcutRecord LoadShortcutRecord(const std::filesystem::path& path);

// What binding or removing the key came to.
struct ShortcutOutcome {
  bool Done = false;
  // Done: what was done, for the user ("Kadrix: клавиша ..."), or, without a binder,
  // the line to add to the desktop's configuration. Otherwise what went wrong.
  std::string Said;
};
// Binds `key` (nothing: removes the binding) through the place's binder and keeps the
// record; without a binder only says what to add or remove.
ShortcutOutcome ApplyShortcut(ShortcutPlace& place, const std::optional<ShortcutKey>& key);

// The settings window's row for the key: what is bound now, a typed key checked with
// the parser of `--shortcut` and applied the same way.
class ShortcutSettings {
 public:
  explicit ShortcutSettings(ShortcutPlace place);
  // Whether the program binds the key here; otherwise the row shows ConfigLine().
  bool CanBind() const { return place_.Binder != nullptr; }
  // The key bound now, as shown; empty when none.
  const std::string& Current() const { return current_; }
  // Where the program cannot bind: what to add to the desktop's configuration for Print.
  std::string ConfigLine() const;
  // Empty when `text` is a key, or empty or "none" (no key); otherwise why not.
  std::string Check(const std::string& text) const;
  // Binds the typed key, or removes the binding for an empty text or "none"; the same
  // key as now is left as it is. Empty when done, otherwise what went wrong (Russian).
  std::string Apply(const std::string& text);

 private:
  ShortcutPlace place_;
  bool bound_ = false;  // a binding of ours is recorded (an older record names no key)
  std::string current_;
};

// `kadrix --shortcut KEY|none`: binds the key on this desktop (XDG_CURRENT_DESKTOP), or
// shows the line to add where the program does not edit the desktop's settings.
// Returns the exit status (2 for a key it does not understand).
int RunShortcutCommand(const std::string& key);

}  // namespace kadrix
