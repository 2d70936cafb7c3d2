// KDE Plasma's global shortcuts: kglobalaccel over D-Bus (libdbus opened at run time),
// the way System Settings binds an application: the "_launch" action of the component
// named after the program's desktop file (kadrix.desktop), which kglobalaccel starts
// by that file's Exec. Spectacle's actions give up the key while it is ours.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "platform/linux/desktop_shortcut.h"
#include "platform/platform.h"
#include "platform/wayland/libdbus.h"

namespace kadrix {
namespace {

using wayland::Bus;
using wayland::Libdbus;
using wayland::Message;
namespace dbus = wayland::dbus;

constexpr const char* kService = "org.kde.kglobalaccel";
constexpr const char* kPath = "/kglobalaccel";
constexpr const char* kInterface = "org.kde.KGlobalAccel";
constexpr const char* kOurs = "kadrix.desktop";
constexpr const char* kSpectacle = "org.kde.spectacle.desktop";
constexpr const char* kSpectacleActions[] = {
    "_launch",           "RectangularRegionScreenShot", "ActiveWindowScreenShot",
    "FullScreenScreenShot", "WindowUnderCursorScreenShot", "CurrentMonitorScreenShot"};
constexpr int kTimeoutMs = 10000;
// setShortcut's flags: the keys are present now, and not to be replaced by saved ones.
constexpr uint32_t kSetPresent = 2, kNoAutoloading = 4;

// Qt's code of the key (Qt::Key plus modifiers), as kglobalaccel keeps it; 0 for a
// key Qt has no code for.
int QtKeyCode(const ShortcutKey& key) {
  // The names are matched exactly, in the case that KeyName in shortcut_key.cpp gives them, so a
  // new entry here needs the same spelling there.
  static const struct {
    const char* Name;
    int Code;
  } kNamed[] = {{"Escape", 0x01000000},   {"Tab", 0x01000001},      {"BackSpace", 0x01000003},
                {"Return", 0x01000004},   {"Insert", 0x01000006},   {"Delete", 0x01000007},
                {"Pause", 0x01000008},    {"Print", 0x01000009},    {"Sys_Req", 0x0100000a},
                {"Home", 0x01000010},     {"End", 0x01000011},      {"Left", 0x01000012},
                {"Up", 0x01000013},       {"Right", 0x01000014},    {"Down", 0x01000015},
                {"Page_Up", 0x01000016},  {"Page_Down", 0x01000017}, {"Scroll_Lock", 0x01000026},
                {"Menu", 0x01000055},     {"space", 0x20}};
  int code = 0;
  const std::string& n = key.Name;
  // Qt codes a letter by its capital: "s" becomes 0x53. A digit is its own ASCII code.
  if (n.size() == 1 && n[0] >= 'a' && n[0] <= 'z') code = n[0] - 'a' + 'A';
  else if (n.size() == 1 && n[0] >= '0' && n[0] <= '9') code = n[0];
  else if (n.size() >= 2 && n[0] == 'F' && n.find_first_not_of("0123456789", 1) == std::string::npos) {
    // The function keys run on from F1 at 0x01000030, so F12 is 0x0100003b. Numbers outside 1 to
    // 35 leave the code at 0, that is, unknown.
    const int f = std::stoi(n.substr(1));
    if (f >= 1 && f <= 35) code = 0x01000030 + f - 1;
  } else {
    for (const auto& k : kNamed)
      if (n == k.Name) code = k.Code;
  }
  // This has to come before the modifiers are added: an unknown key with Ctrl would otherwise
  // return 0x04000000, which Bind could not tell from a real key. Ctrl+Alt+S ends up as
  // 0x0c000053.
  if (!code) return 0;
  if (key.Shift) code |= 0x02000000;
  if (key.Ctrl) code |= 0x04000000;
  if (key.Alt) code |= 0x08000000;
  if (key.Super) code |= 0x10000000;
  return code;
}

// Writes the codes in decimal for TakenKey's Value, which is text: Print and S give "16777225,83".
// No keys give an empty string, which FromCodes turns back into no keys.
std::string Codes(const std::vector<int>& keys) {
  std::string s;
  for (int k : keys) s += (s.empty() ? "" : ",") + std::to_string(k);
  return s;
}
std::vector<int> FromCodes(const std::string& s) {
  std::vector<int> out;
  size_t at = 0;
  while (at < s.size()) {
    const size_t comma = s.find(',', at);
    try {
      // After the last comma the count is far larger than what is left, and substr cuts it to the
      // end of the text. A part that is no number is skipped: "12,,7" reads as 12 and 7.
      out.push_back(std::stoi(s.substr(at, comma - at)));
    } catch (const std::exception&) {
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

class KGlobalAccel {
 public:
  KGlobalAccel() : b_(Bus()) {
    dbus::Error error;
    b_.error_init(&error);
    c_ = wayland::ConnectSessionBus(error);
    if (!c_) {
      // The text belongs to the error, so it is copied before error_free releases it. As the
      // constructor throws, the destructor does not run and never sees the null connection.
      const std::string why = error.message ? error.message : "";
      b_.error_free(&error);
      throw PlatformError("Нет сеанса D-Bus для комбинаций клавиш KDE: " + why);
    }
  }
  ~KGlobalAccel() {
    // libdbus wants a private connection closed before its last reference goes, hence this order.
    b_.connection_close(c_);
    b_.connection_unref(c_);
  }
  KGlobalAccel(const KGlobalAccel&) = delete;
  KGlobalAccel& operator=(const KGlobalAccel&) = delete;

  void Register(const std::vector<std::string>& id) { Message m(Call("doRegister", id, nullptr)); }

  // The keys of the action (empty for one that is not known).
  std::vector<int> Keys(const std::vector<std::string>& id) {
    Message m(Call("shortcut", id, nullptr));
    return ReadInts(m.get());
  }

  // Sets the keys of our own action; returns those kglobalaccel took.
  std::vector<int> SetOwn(const std::vector<std::string>& id, const std::vector<int>& keys) {
    const uint32_t flags = kSetPresent | kNoAutoloading;
    Message m(Call("setShortcut", id, &keys, &flags));
    return ReadInts(m.get());
  }

  // Sets the keys of another program's action.
  void SetForeign(const std::vector<std::string>& id, const std::vector<int>& keys) {
    Message m(Call("setForeignShortcut", id, &keys));
  }

  void Unregister(const std::string& component, const std::string& action) {
    // Built by hand rather than through Call, because this method takes two plain strings where
    // the others begin with an array of them.
    Message call(b_.message_new_method_call(kService, kPath, kInterface, "unregister"));
    dbus::Iter it;
    const char* c = component.c_str();
    const char* a = action.c_str();
    if (!call) throw PlatformError("Нет памяти для вызова kglobalaccel.");
    b_.message_iter_init_append(call.get(), &it);
    // For a string libdbus expects the address of the char pointer, not the pointer itself, which
    // is why the named locals c and a are needed.
    b_.message_iter_append_basic(&it, dbus::kString, &c);
    b_.message_iter_append_basic(&it, dbus::kString, &a);
    Message m(Send(call.get()));
  }

 private:
  dbus::Message* Call(const char* method, const std::vector<std::string>& id,
                      const std::vector<int>* keys, const uint32_t* flags = nullptr) {
    // Builds the arguments in the order the service expects: the id as an array of strings, then
    // the keys, then the flags. Null `keys` leaves the array out, while an empty vector sends an
    // empty array, which is how Undo clears a shortcut. Any append may fail for lack of memory;
    // `built` carries that to the single check before sending.
    Message call(b_.message_new_method_call(kService, kPath, kInterface, method));
    bool built = static_cast<bool>(call);
    dbus::Iter it, list;
    if (built) {
      b_.message_iter_init_append(call.get(), &it);
      built = b_.message_iter_open_container(&it, dbus::kArray, "s", &list);
      for (const std::string& s : id) {
        const char* p = s.c_str();
        built = built && b_.message_iter_append_basic(&list, dbus::kString, &p);
      }
      built = built && b_.message_iter_close_container(&it, &list);
    }
    if (built && keys) {
      built = b_.message_iter_open_container(&it, dbus::kArray, "i", &list);
      for (int k : *keys) {
        const int32_t v = k;
        built = built && b_.message_iter_append_basic(&list, dbus::kInt32, &v);
      }
      built = built && b_.message_iter_close_container(&it, &list);
    }
    if (built && flags) built = b_.message_iter_append_basic(&it, dbus::kUint32, flags);
    if (!built) throw PlatformError("Нет памяти для вызова kglobalaccel.");
    return Send(call.get());
  }

  dbus::Message* Send(dbus::Message* call) {
    dbus::Error error;
    b_.error_init(&error);
    // Blocks for up to kTimeoutMs. A null reply stands for an error answer from the service as
    // well as for silence, and the error's name is used where it brings no message.
    dbus::Message* reply = b_.connection_send_with_reply_and_block(c_, call, kTimeoutMs, &error);
    if (!reply) {
      const std::string why = error.message ? error.message : (error.name ? error.name : "");
      b_.error_free(&error);
      throw PlatformError("Комбинации клавиш KDE (kglobalaccel) не ответили: " + why);
    }
    return reply;
  }

  std::vector<int> ReadInts(dbus::Message* m) {
    std::vector<int> out;
    dbus::Iter it, list;
    // A reply with no arguments, or whose first is not an array, reads as no keys.
    if (!b_.message_iter_init(m, &it) || b_.message_iter_get_arg_type(&it) != dbus::kArray)
      return out;
    b_.message_iter_recurse(&it, &list);
    for (; b_.message_iter_get_arg_type(&list) == dbus::kInt32; b_.message_iter_next(&list)) {
      int32_t v = 0;
      b_.message_iter_get_basic(&list, &v);
      // 0 is no key, so an action whose slots hold only zeros counts as having none.
      if (v) out.push_back(v);
    }
    return out;
  }

  const Libdbus& b_;
  dbus::Connection* c_ = nullptr;
};

// kglobalaccel identifies an action by four strings: the component, the action, and a display name
// for each. One text serves as both display names, left empty for Spectacle's actions.
std::vector<std::string> Action(const char* component, const std::string& action,
                                const char* friendly = "") {
  return {component, action, friendly, friendly};
}

class KdeShortcut final : public DesktopShortcut {
 public:
  std::string Bind(const ShortcutKey& key, const std::string&, ShortcutRecord& record) override {
    // Checked before anything is touched, so that a key Qt has no code for leaves an earlier
    // binding as it was.
    const int code = QtKeyCode(key);
    if (!code) throw PlatformError("KDE не знает клавишу " + ShownKey(key) + ".");
    KGlobalAccel accel;
    Undo(accel, record);
    std::string note;
    for (const char* name : kSpectacleActions) {
      const std::vector<std::string> id = Action(kSpectacle, name);
      std::vector<int> keys = accel.Keys(id);
      const auto held = std::find(keys.begin(), keys.end(), code);
      if (held == keys.end()) continue;
      // The whole list is saved, not just the key taken, because SetForeign replaces an action's
      // keys as a whole. It is saved before the erase: with Print and Shift+Print on one action,
      // the record holds both codes and the action keeps only the second.
      record.Taken.push_back({kSpectacle, name, Codes(keys)});
      keys.erase(held);
      accel.SetForeign(id, keys);
      note = " Spectacle больше не отвечает на эту клавишу; kadrix --shortcut none вернёт её.";
    }
    const std::vector<std::string> ours = Action(kOurs, "_launch", "Kadrix");
    // The action has to be registered before keys can be set on it.
    accel.Register(ours);
    // Set before the keys are asked for, since Undo removes our action only when Bound is true; it
    // has to do so below if the key is refused.
    record.Bound = true;
    const std::vector<int> set = accel.SetOwn(ours, {code});
    // The service answers with the keys it really assigned, so a key held by another action is
    // missing from them. Undo then gives Spectacle its keys back before the error goes out.
    if (std::find(set.begin(), set.end(), code) == set.end()) {
      Undo(accel, record);
      throw PlatformError("Клавиша " + ShownKey(key) +
                          " занята другим действием KDE: освободите её в Параметрах системы "
                          "(Комбинации клавиш) или выберите другую.");
    }
    return "Kadrix: клавиша " + ShownKey(key) + " запускает снимок (KDE, Параметры системы → "
           "Комбинации клавиш → Kadrix)." + note + "\n";
  }

  std::string Remove(ShortcutRecord& record) override {
    KGlobalAccel accel;
    // Undo empties the record, so what it held is noted first.
    const bool had = record.Bound || !record.Taken.empty();
    Undo(accel, record);
    return had ? "Kadrix: клавиша снята, комбинации клавиш KDE возвращены.\n"
               : "Kadrix: клавиша не была назначена.\n";
  }

 private:
  void Undo(KGlobalAccel& accel, ShortcutRecord& record) {
    if (record.Bound) {
      const std::vector<std::string> ours = Action(kOurs, "_launch", "Kadrix");
      // Registered again because this may be another process than the one that bound the key. The
      // keys are emptied before the action itself is unregistered.
      accel.Register(ours);
      accel.SetOwn(ours, {});
      accel.Unregister(kOurs, "_launch");
    }
    for (const TakenKey& t : record.Taken)
      if (t.Schema == kSpectacle) accel.SetForeign(Action(kSpectacle, t.Key), FromCodes(t.Value));
    // Reached only when every call above has succeeded; if one throws, the record keeps its
    // entries.
    record = {};
  }
};

}  // namespace

std::unique_ptr<DesktopShortcut> MakeKdeShortcut() {
  try {
    // Called only to learn whether libdbus can be loaded. The session bus itself is first
    // contacted in Bind or Remove, which report its absence as an error.
    Bus();
  } catch (const std::runtime_error&) {
    return nullptr;  // no libdbus
  }
  return std::make_unique<KdeShortcut>();
}

}  // namespace kadrix
