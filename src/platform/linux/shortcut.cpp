// `kadrix --shortcut KEY|none`: the desktop's own shortcut settings where the program
// knows them (desktop_shortcut.h), else the line to add and where it goes.
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/desktop_shortcut.h"
#include "platform/linux/settings_store.h"
#include "platform/platform.h"
#include "platform/startup.h"

namespace kadrix {
namespace {

bool DesktopIs(const char* currentDesktop, const char* name) {
  if (!currentDesktop) return false;
  const size_t n = std::strlen(name);
  for (const char* at = currentDesktop; *at;) {
    const char* end = std::strchr(at, ':');
    const size_t len = end ? static_cast<size_t>(end - at) : std::strlen(at);
    if (len == n && strncasecmp(at, name, n) == 0) return true;
    if (!end) break;
    at = end + 1;
  }
  return false;
}

// The running program's own absolute path, for the desktop to start it by.
std::string ProgramPath() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "kadrix";
  return std::string(buffer, static_cast<size_t>(n));
}

// The path as one word of a command line that the desktop splits as a shell does.
std::string Quoted(const std::string& path) {
  if (path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") ==
      std::string::npos)
    return path;
  std::string q = "'";
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

// What was bound and taken: a file beside the settings, one "taken SCHEMA KEY VALUE"
// line (tab-separated) a key given up, "bound [WHERE]" while the binding is ours, and
// "key KEY" the key as shown.
ShortcutRecord LoadShortcutRecord(const std::filesystem::path& path) {
  ShortcutRecord record;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "bound" || line.rfind("bound\t", 0) == 0) {
      record.Bound = true;
      if (line.size() > 6) record.BoundAt = line.substr(6);
      continue;
    }
    if (line.rfind("key\t", 0) == 0) {
      record.Key = line.substr(4);
      continue;
    }
    std::istringstream fields(line);
    std::string kind;
    TakenKey t;
    if (std::getline(fields, kind, '\t') && kind == "taken" && std::getline(fields, t.Schema, '\t') &&
        std::getline(fields, t.Key, '\t') && std::getline(fields, t.Value) && !t.Schema.empty())
      record.Taken.push_back(std::move(t));
  }
  return record;
}

namespace {

void SaveRecord(const std::filesystem::path& path, const ShortcutRecord& record) {
  std::error_code error;
  if (!record.Bound && record.Taken.empty()) {
    std::filesystem::remove(path, error);
    return;
  }
  std::filesystem::create_directories(path.parent_path(), error);
  const std::filesystem::path temp = path.string() + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    if (record.Bound) out << (record.BoundAt.empty() ? "bound" : "bound\t" + record.BoundAt) << '\n';
    if (record.Bound && !record.Key.empty()) out << "key\t" << record.Key << '\n';
    for (const TakenKey& t : record.Taken)
      out << "taken\t" << t.Schema << '\t' << t.Key << '\t' << t.Value << '\n';
    if (!out.flush()) throw PlatformError("Не удалось записать " + path.string() + ".");
  }
  std::filesystem::rename(temp, path, error);
  if (error) throw PlatformError("Не удалось записать " + path.string() + ".");
}

// Where the program does not edit the settings: the line for the user to add.
std::string ConfigLine(const std::string& desktopName, const std::optional<ShortcutKey>& key,
                       const std::string& command) {
  const char* currentDesktop = desktopName.c_str();
  const bool sway = DesktopIs(currentDesktop, "sway") || std::getenv("SWAYSOCK");
  if (sway) {
    const std::string where = "~/.config/sway/config";
    if (!key)
      return "Kadrix: удалите из " + where + " строку «bindsym … exec " + command +
             "» и выполните swaymsg reload.\n";
    return "Kadrix: sway не даёт программам менять свои настройки. Добавьте в " + where +
           " строку\n\n    bindsym " + SwayKey(*key) + " exec " + command +
           "\n\nи выполните swaymsg reload.\n";
  }
  if (DesktopIs(currentDesktop, "KDE")) {
    if (!key)
      return "Kadrix: в Параметрах системы (Комбинации клавиш) удалите комбинацию Kadrix.\n";
    return "Kadrix: в KDE назначьте клавишу в Параметрах системы: Комбинации клавиш → "
           "Добавить приложение → Kadrix, клавиша " + ShownKey(*key) +
           " (если она занята Spectacle, сначала снимите её там).\n";
  }
  std::string desktop = *currentDesktop ? desktopName : "этом рабочем столе";
  if (!key)
    return "Kadrix: на " + desktop + " клавиша назначается в его настройках клавиатуры: "
           "удалите там комбинацию с командой " + command + ".\n";
  return "Kadrix: на " + desktop + " kadrix не меняет настройки клавиш сам. Назначьте в "
         "настройках клавиатуры рабочего стола клавишу " + ShownKey(*key) + " команде\n\n    " +
         command + "\n\nили, на любом рабочем столе X11, добавьте в ~/.xbindkeysrc строки\n\n"
         "    \"" + command + "\"\n      " + SwayKey(*key) + "\n\nи запускайте xbindkeys.\n";
}

}  // namespace

ShortcutPlace ThisShortcutPlace() {
  ShortcutPlace place;
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  place.Desktop = desktop ? desktop : "";
  place.Command = Quoted(ProgramPath());
  place.RecordPath = DefaultSettingsPath().parent_path() / "Kadrix-shortcut.conf";
  if (DesktopIs(desktop, "GNOME")) place.Binder = MakeGnomeShortcut();
  if (DesktopIs(desktop, "XFCE")) place.Binder = MakeXfceShortcut();
  if (DesktopIs(desktop, "KDE")) place.Binder = MakeKdeShortcut();
  return place;
}

ShortcutOutcome ApplyShortcut(ShortcutPlace& place, const std::optional<ShortcutKey>& key) {
  if (!place.Binder) return {true, ConfigLine(place.Desktop, key, place.Command)};
  try {
    ShortcutRecord record = LoadShortcutRecord(place.RecordPath);
    const std::string said =
        key ? place.Binder->Bind(*key, place.Command, record) : place.Binder->Remove(record);
    record.Key = key && record.Bound ? ShownKey(*key) : std::string();
    SaveRecord(place.RecordPath, record);
    return {true, said};
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
}

ShortcutSettings::ShortcutSettings(ShortcutPlace place) : place_(std::move(place)) {
  if (CanBind()) {
    const ShortcutRecord record = LoadShortcutRecord(place_.RecordPath);
    bound_ = record.Bound;
    if (bound_) current_ = record.Key;
  }
}

std::string ShortcutSettings::ConfigLine() const {
  std::string line = kadrix::ConfigLine(place_.Desktop, ParseShortcutKey("Print"), place_.Command);
  if (line.rfind("Kadrix: ", 0) == 0) line.erase(0, 8);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

namespace {

std::string Trimmed(const std::string& text) {
  const size_t from = text.find_first_not_of(" \t");
  if (from == std::string::npos) return {};
  return text.substr(from, text.find_last_not_of(" \t") - from + 1);
}

bool NoKey(const std::string& text) { return text.empty() || strcasecmp(text.c_str(), "none") == 0; }

}  // namespace

std::string ShortcutSettings::Check(const std::string& text) const {
  const std::string key = Trimmed(text);
  if (NoKey(key) || ParseShortcutKey(key)) return {};
  return "Клавиша «" + key + "» не понята. Напишите, например, Print или Ctrl+Alt+S; "
         "пустое поле снимает клавишу.";
}

std::string ShortcutSettings::Apply(const std::string& text) {
  const std::string typed = Trimmed(text);
  std::optional<ShortcutKey> key;
  if (!NoKey(typed)) {
    key = ParseShortcutKey(typed);
    if (!key) return Check(typed);
  }
  const std::string shown = key ? ShownKey(*key) : std::string();
  if (!CanBind() || (key ? bound_ && shown == current_ : !bound_)) return {};
  const ShortcutOutcome outcome = ApplyShortcut(place_, key);
  if (!outcome.Done)
    return (key ? "Клавиша " + shown + " не назначена: " : std::string("Клавиша не снята: ")) +
           outcome.Said;
  current_ = shown;
  bound_ = key.has_value();
  return {};
}

int RunShortcutCommand(const std::string& text) {
  const bool none = text == "none";
  std::optional<ShortcutKey> key;
  if (!none) {
    key = ParseShortcutKey(text);
    if (!key) {
      ShowCommandLineText("kadrix: клавиша «" + text + "» не понята: например, Print, "
                          "Ctrl+Alt+S или none (снять)\n", true);
      return 2;
    }
  }
  ShortcutPlace place = ThisShortcutPlace();
  const ShortcutOutcome outcome = ApplyShortcut(place, key);
  if (!outcome.Done) {
    ShowCommandLineText("kadrix: " + outcome.Said + "\n", true);
    return 1;
  }
  ShowCommandLineText(outcome.Said, false);
  return 0;
}

}  // namespace kadrix
