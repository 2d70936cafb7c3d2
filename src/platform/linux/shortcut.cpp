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

// What was bound and taken: a file beside the settings, one "taken SCHEMA KEY VALUE"
// line (tab-separated) a key given up, "bound [WHERE]" while the binding is ours.
std::filesystem::path RecordPath() {
  return DefaultSettingsPath().parent_path() / "Kadrix-shortcut.conf";
}

ShortcutRecord LoadRecord() {
  ShortcutRecord record;
  std::ifstream in(RecordPath());
  std::string line;
  while (std::getline(in, line)) {
    if (line == "bound" || line.rfind("bound\t", 0) == 0) {
      record.Bound = true;
      if (line.size() > 6) record.BoundAt = line.substr(6);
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

void SaveRecord(const ShortcutRecord& record) {
  const std::filesystem::path path = RecordPath();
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
    for (const TakenKey& t : record.Taken)
      out << "taken\t" << t.Schema << '\t' << t.Key << '\t' << t.Value << '\n';
    if (!out.flush()) throw PlatformError("Не удалось записать " + path.string() + ".");
  }
  std::filesystem::rename(temp, path, error);
  if (error) throw PlatformError("Не удалось записать " + path.string() + ".");
}

// Where the program does not edit the settings: the line for the user to add.
std::string ConfigLine(const char* currentDesktop, const std::optional<ShortcutKey>& key,
                       const std::string& command) {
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
  std::string desktop = currentDesktop && *currentDesktop ? currentDesktop : "этом рабочем столе";
  if (!key)
    return "Kadrix: на " + desktop + " клавиша назначается в его настройках клавиатуры: "
           "удалите там комбинацию с командой " + command + ".\n";
  return "Kadrix: на " + desktop + " kadrix не меняет настройки клавиш сам. Назначьте в "
         "настройках клавиатуры рабочего стола клавишу " + ShownKey(*key) + " команде\n\n    " +
         command + "\n\nили, на любом рабочем столе X11, добавьте в ~/.xbindkeysrc строки\n\n"
         "    \"" + command + "\"\n      " + SwayKey(*key) + "\n\nи запускайте xbindkeys.\n";
}

}  // namespace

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
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const std::string command = Quoted(ProgramPath());
  std::unique_ptr<DesktopShortcut> binder;
  if (DesktopIs(desktop, "GNOME")) binder = MakeGnomeShortcut();
  if (DesktopIs(desktop, "XFCE")) binder = MakeXfceShortcut();
  if (DesktopIs(desktop, "KDE")) binder = MakeKdeShortcut();
  if (!binder) {
    ShowCommandLineText(ConfigLine(desktop, key, command), false);
    return 0;
  }
  try {
    ShortcutRecord record = LoadRecord();
    const std::string said = none ? binder->Remove(record) : binder->Bind(*key, command, record);
    SaveRecord(record);
    ShowCommandLineText(said, false);
    return 0;
  } catch (const std::exception& e) {
    ShowCommandLineText(std::string("kadrix: ") + e.what() + "\n", true);
    return 1;
  }
}

}  // namespace kadrix
