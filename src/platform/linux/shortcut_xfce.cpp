// Xfce's shortcut settings: the xfce4-keyboard-shortcuts channel of xfconf, through its
// D-Bus service (org.xfce.Xfconf; libdbus opened at run time). A command is the string
// property "/commands/custom/<accelerator>"; the one that held the key before
// (xfce4-screenshooter's, say) is remembered and put back by `none`.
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

// This name is both the bus name and the interface, so Call passes it twice.
constexpr const char* kService = "org.xfce.Xfconf";
constexpr const char* kPath = "/org/xfce/Xfconf";
constexpr const char* kChannel = "xfce4-keyboard-shortcuts";
// The closing slash lets this serve as a prefix to test, to cut off and to build on; what follows
// it is the accelerator.
constexpr const char* kCommands = "/commands/custom/";
constexpr int kTimeoutMs = 10000;

class Xfconf {
 public:
  Xfconf() : b_(Bus()) {
    dbus::Error error;
    b_.error_init(&error);
    c_ = wayland::ConnectSessionBus(error);
    if (!c_) {
      // Copied before error_free, which releases the text.
      const std::string why = error.message ? error.message : "";
      b_.error_free(&error);
      throw PlatformError("Нет сеанса D-Bus для настроек Xfce: " + why);
    }
  }
  ~Xfconf() {
    b_.connection_close(c_);
    b_.connection_unref(c_);
  }
  Xfconf(const Xfconf&) = delete;
  Xfconf& operator=(const Xfconf&) = delete;

  // The channel's string properties under `base`.
  std::vector<std::pair<std::string, std::string>> Strings(const std::string& base) {
    // The reply is a dictionary from property names to variants. Entries whose value is not a
    // string, a boolean for instance, are left out, and a reply of another shape gives an empty
    // list.
    Message reply(Call("GetAllProperties", {kChannel, base}, nullptr));
    std::vector<std::pair<std::string, std::string>> out;
    dbus::Iter it, dict, entry, value;
    if (!b_.message_iter_init(reply.get(), &it) || b_.message_iter_get_arg_type(&it) != dbus::kArray)
      return out;
    b_.message_iter_recurse(&it, &dict);
    for (; b_.message_iter_get_arg_type(&dict) == dbus::kDictEntry; b_.message_iter_next(&dict)) {
      b_.message_iter_recurse(&dict, &entry);
      if (b_.message_iter_get_arg_type(&entry) != dbus::kString) continue;
      const char* key = nullptr;
      // The pointer leads into the reply's own memory, so the strings are copied into `out` while
      // the reply still exists.
      b_.message_iter_get_basic(&entry, &key);
      if (!b_.message_iter_next(&entry) || b_.message_iter_get_arg_type(&entry) != dbus::kVariant)
        continue;
      b_.message_iter_recurse(&entry, &value);
      if (b_.message_iter_get_arg_type(&value) != dbus::kString) continue;
      const char* s = nullptr;
      b_.message_iter_get_basic(&value, &s);
      out.emplace_back(key ? key : "", s ? s : "");
    }
    return out;
  }

  void SetString(const std::string& property, const std::string& value) {
    Message reply(Call("SetProperty", {kChannel, property}, value.c_str()));
  }

  void Reset(const std::string& property) {
    // The last argument only makes Call append the "recursive" flag, whose value is false: just
    // this property is reset, not those below it.
    Message reply(Call("ResetProperty", {kChannel, property}, nullptr, true));
  }

 private:
  // Calls METHOD(channel, property[, <string value>][, recursive=false]).
  dbus::Message* Call(const char* method, std::initializer_list<std::string> args,
                      const char* stringValue, bool recursiveFlag = false) {
    Message call(b_.message_new_method_call(kService, kPath, kService, method));
    bool built = static_cast<bool>(call);
    dbus::Iter it, variant;
    if (built) b_.message_iter_init_append(call.get(), &it);
    for (const std::string& a : args) {
      const char* s = a.c_str();
      // Once a step has failed, the && keeps the later ones from running, so the iterator is not
      // used when the message could not be created.
      built = built && b_.message_iter_append_basic(&it, dbus::kString, &s);
    }
    if (stringValue) {
      // SetProperty takes its value as a variant, so the string goes into a container of signature
      // "s" instead of straight into the message.
      built = built && b_.message_iter_open_container(&it, dbus::kVariant, "s", &variant) &&
              b_.message_iter_append_basic(&variant, dbus::kString, &stringValue) &&
              b_.message_iter_close_container(&it, &variant);
    }
    if (recursiveFlag) {
      // libdbus reads a boolean through a pointer to its own integer type, not to a C++ bool.
      const dbus::Bool no = 0;
      built = built && b_.message_iter_append_basic(&it, dbus::kBoolean, &no);
    }
    if (!built) throw PlatformError("Нет памяти для вызова xfconf.");
    dbus::Error error;
    b_.error_init(&error);
    dbus::Message* reply = b_.connection_send_with_reply_and_block(c_, call.get(), kTimeoutMs, &error);
    if (!reply) {
      const std::string why = error.message ? error.message : (error.name ? error.name : "");
      b_.error_free(&error);
      throw PlatformError("Настройки Xfce (xfconf) не ответили: " + why);
    }
    return reply;
  }

  const Libdbus& b_;
  dbus::Connection* c_ = nullptr;
};

class XfceShortcut final : public DesktopShortcut {
 public:
  std::string Bind(const ShortcutKey& key, const std::string& command,
                   ShortcutRecord& record) override {
    Xfconf xfconf;
    // The previous binding is undone first, so that the listing below shows the user's commands
    // and not our own.
    Undo(xfconf, record);
    std::string note;
    // Strings returns a copy, so resetting properties inside the loop does not disturb it.
    for (const auto& [property, value] : xfconf.Strings("/commands/custom")) {
      if (property.rfind(kCommands, 0) != 0) continue;
      // "/commands/custom/<Primary><Alt>s" is cut to "<Primary><Alt>s" and parsed, so a property
      // spelled with "<Control>" is found as well. More than one property may match; each is
      // recorded and reset.
      const std::optional<ShortcutKey> held = KeyOfAccelerator(property.substr(std::string(kCommands).size()));
      if (!held || *held != key) continue;
      record.Taken.push_back({kChannel, property, value});
      xfconf.Reset(property);
      note = " Раньше эта клавиша запускала «" + value + "»; kadrix --shortcut none вернёт её.";
    }
    const std::string at = kCommands + XfceAccelerator(key);
    xfconf.SetString(at, command);
    record.Bound = true;
    // The full property name is kept because Undo gets only the record, not the key.
    record.BoundAt = at;
    return "Kadrix: клавиша " + ShownKey(key) + " запускает снимок (Xfce, комбинации клавиш "
           "приложений)." + note + "\n";
  }

  std::string Remove(ShortcutRecord& record) override {
    Xfconf xfconf;
    const bool had = record.Bound || !record.Taken.empty();
    Undo(xfconf, record);
    return had ? "Kadrix: клавиша снята, настройки Xfce возвращены.\n"
               : "Kadrix: клавиша не была назначена.\n";
  }

 private:
  void Undo(Xfconf& xfconf, ShortcutRecord& record) {
    // Ours is reset before the old commands return, because both may use the same property: in the
    // other order the reset would wipe out the command just put back. The prefix test confines the
    // reset to custom commands.
    if (record.Bound && record.BoundAt.rfind(kCommands, 0) == 0) xfconf.Reset(record.BoundAt);
    for (const TakenKey& t : record.Taken)
      if (t.Schema == kChannel) xfconf.SetString(t.Key, t.Value);
    // Cleared only after the calls above went through, so a failure keeps what is still to be
    // restored.
    record = {};
  }
};

}  // namespace

std::unique_ptr<DesktopShortcut> MakeXfceShortcut() {
  try {
    // Tries only the loading of libdbus; whether xfconf answers shows at the first Bind or Remove.
    Bus();
  } catch (const std::runtime_error&) {
    return nullptr;  // no libdbus
  }
  return std::make_unique<XfceShortcut>();
}

}  // namespace kadrix
