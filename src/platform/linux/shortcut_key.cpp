/*
 * Turns the text of a key into a ShortcutKey and writes it out again in the notation of each
 * desktop. ParseShortcutKey splits at the plus signs, sets one flag per modifier and puts the
 * key's name into its keysym case. KeyOfAccelerator rewrites "<Primary>s" as "Ctrl+s" and passes
 * it to the same parser, so keys from both sources can be compared with ==. The writers only put
 * the modifiers before Name in a fixed order, relying on the parser having tidied it.
 */
#include "platform/linux/shortcut_key.h"

#include <cctype>
#include <vector>

namespace kadrix {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower is undefined for the negative values a plain char may have.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsKeyName(std::string_view s) {
  // Refusing an empty name here is what lets KeyName read the first two characters of anything
  // longer than one.
  if (s.empty() || s.size() > 32) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// Known keysym names in their proper case, for names typed in another.
const char* const kKnown[] = {"Print",  "Pause",   "Scroll_Lock", "Insert",    "Delete",
                              "Home",   "End",     "Page_Up",     "Page_Down", "Menu",
                              "Escape", "Return",  "space",       "Tab",       "BackSpace",
                              "Up",     "Down",    "Left",        "Right",     "Sys_Req"};

std::string KeyName(std::string_view s) {
  if (s.size() == 1) return Lower(s);
  const std::string low = Lower(s);
  for (const char* k : kKnown)
    if (Lower(k) == low) return k;
  // "f5" and "f12" become "F5" and "F12"; four characters or more are left as typed.
  if ((low[0] == 'f') && low.size() <= 3 && std::isdigit(static_cast<unsigned char>(low[1])) &&
      (low.size() == 2 || std::isdigit(static_cast<unsigned char>(low[2]))))
    return "F" + low.substr(1);
  return std::string(s);
}

}  // namespace

std::optional<ShortcutKey> ParseShortcutKey(std::string_view text) {
  if (text.empty() || text.size() > 100) return std::nullopt;
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    const size_t plus = text.find('+', at);
    // The last part runs to the end of the text. "Ctrl+" leaves it empty, which IsKeyName refuses.
    parts.push_back(text.substr(at, plus == std::string_view::npos ? plus : plus - at));
    if (plus == std::string_view::npos) break;
    at = plus + 1;
  }
  ShortcutKey key;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string m = Lower(parts[i]);
    bool* flag = m == "ctrl" || m == "control"                ? &key.Ctrl
                 : m == "alt"                                  ? &key.Alt
                 : m == "shift"                                ? &key.Shift
                 : m == "super" || m == "meta" || m == "win"   ? &key.Super
                                                               : nullptr;
    // Synonyms share a flag, so "Ctrl+Control+s" is refused as a repeat.
    if (!flag || *flag) return std::nullopt;
    *flag = true;
  }
  if (!IsKeyName(parts.back())) return std::nullopt;
  const std::string last = Lower(parts.back());
  for (const char* m : {"ctrl", "control", "alt", "shift", "super", "meta", "win"})
    if (last == m) return std::nullopt;  // a modifier alone is no key
  key.Name = KeyName(parts.back());
  return key;
}

std::string GnomeAccelerator(const ShortcutKey& key) {
  std::string s;
  if (key.Ctrl) s += "<Control>";
  if (key.Alt) s += "<Alt>";
  if (key.Shift) s += "<Shift>";
  if (key.Super) s += "<Super>";
  return s + key.Name;
}

std::string XfceAccelerator(const ShortcutKey& key) {
  std::string s;
  if (key.Ctrl) s += "<Primary>";
  if (key.Alt) s += "<Alt>";
  if (key.Shift) s += "<Shift>";
  if (key.Super) s += "<Super>";
  return s + key.Name;
}

std::string SwayKey(const ShortcutKey& key) {
  std::string s;
  if (key.Ctrl) s += "Ctrl+";
  if (key.Alt) s += "Mod1+";
  if (key.Shift) s += "Shift+";
  if (key.Super) s += "Mod4+";
  return s + key.Name;
}

std::string ShownKey(const ShortcutKey& key) {
  std::string s;
  if (key.Ctrl) s += "Ctrl+";
  if (key.Alt) s += "Alt+";
  if (key.Shift) s += "Shift+";
  if (key.Super) s += "Super+";
  std::string name = key.Name;
  if (name.size() == 1) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return s + name;
}

std::optional<ShortcutKey> KeyOfAccelerator(std::string_view accel) {
  std::string plain;
  while (!accel.empty() && accel.front() == '<') {
    const size_t end = accel.find('>');
    if (end == std::string_view::npos) return std::nullopt;
    std::string m(accel.substr(1, end - 1));
    for (char& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // An unknown modifier such as "<Hyper>" yields nothing: leaving it out would make the
    // accelerator equal to a different key.
    if (m == "primary" || m == "control" || m == "ctrl") m = "Ctrl";
    else if (m == "mod1" || m == "alt") m = "Alt";
    else if (m == "shift") m = "Shift";
    else if (m == "super" || m == "mod4") m = "Super";
    else return std::nullopt;
    plain += m + "+";
    accel.remove_prefix(end + 1);
  }
  // An empty accelerator arrives here as empty text, which the parser turns down.
  return ParseShortcutKey(plain + std::string(accel));
}

}  // namespace kadrix
