// GNOME's shortcut settings through GSettings (libgio opened at run time): a custom
// keybinding of gnome-settings-daemon's media keys, and GNOME Shell's own screenshot
// keys, which give up the key while it is ours.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/linux/desktop_shortcut.h"
#include "platform/platform.h"
#include "platform/posix/system_library.h"

namespace kadrix {
namespace {

constexpr const char* kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kCustom = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
// The same string serves as the object path of our entry and as its mark in the
// "custom-keybindings" list, where Undo and Listed look for it by exact match. GSettings requires
// a path to begin and end with a slash.
constexpr const char* kOurPath = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/kadrix/";
constexpr const char* kShellKeys = "org.gnome.shell.keybindings";
// How long gnome-settings-daemon is given to release a key it grabbed for us.
constexpr std::chrono::milliseconds kReleaseWait{1000};
constexpr const char* kShellScreenshotKeys[] = {"show-screenshot-ui", "screenshot",
                                                "screenshot-window"};

// Only pointers to these ever pass through here, so empty declarations are enough and the GLib
// headers are not needed to build.
struct GSettings;
struct GSettingsSchemaSource;
struct GSettingsSchema;
struct GVariant;

struct Gio {
  GSettingsSchemaSource* (*schema_source_get_default)();
  GSettingsSchema* (*schema_source_lookup)(GSettingsSchemaSource*, const char*, int);
  void (*schema_unref)(GSettingsSchema*);
  GSettings* (*settings_new)(const char*);
  GSettings* (*settings_new_with_path)(const char*, const char*);
  char** (*settings_get_strv)(GSettings*, const char*);
  int (*settings_set_strv)(GSettings*, const char*, const char* const*);
  int (*settings_set_string)(GSettings*, const char*, const char*);
  void (*settings_reset)(GSettings*, const char*);
  GVariant* (*settings_get_value)(GSettings*, const char*);
  GVariant* (*settings_get_default_value)(GSettings*, const char*);
  int (*variant_equal)(const void*, const void*);
  void (*variant_unref)(GVariant*);
  void (*settings_sync)();
  void (*object_unref)(void*);
  void (*strfreev)(char**);
  void* (*settings_backend_get_default)();
  const char* (*type_name_from_instance)(void*);

  // Each name is bound to a pointer whose type is written by hand above, so a signature has to
  // agree with GLib's C declaration. The g_variant, g_object, g_type and g_strfreev functions
  // belong to GLib and GObject, which libgio itself depends on.
  Gio() : library_("libgio-2.0.so.0", "libgio") {
    library_.Bind("g_settings_schema_source_get_default", schema_source_get_default);
    library_.Bind("g_settings_schema_source_lookup", schema_source_lookup);
    library_.Bind("g_settings_schema_unref", schema_unref);
    library_.Bind("g_settings_new", settings_new);
    library_.Bind("g_settings_new_with_path", settings_new_with_path);
    library_.Bind("g_settings_get_strv", settings_get_strv);
    library_.Bind("g_settings_set_strv", settings_set_strv);
    library_.Bind("g_settings_set_string", settings_set_string);
    library_.Bind("g_settings_reset", settings_reset);
    library_.Bind("g_settings_get_value", settings_get_value);
    library_.Bind("g_settings_get_default_value", settings_get_default_value);
    library_.Bind("g_variant_equal", variant_equal);
    library_.Bind("g_variant_unref", variant_unref);
    library_.Bind("g_settings_sync", settings_sync);
    library_.Bind("g_object_unref", object_unref);
    library_.Bind("g_strfreev", strfreev);
    library_.Bind("g_settings_backend_get_default", settings_backend_get_default);
    library_.Bind("g_type_name_from_instance", type_name_from_instance);
  }

  // Whether the settings reach the desktop's store: GSettings may keep them in memory,
  // for this process only, and dconf writes through the session bus (its failure there
  // is only logged).
  bool Stored() const {
    void* backend = settings_backend_get_default();
    if (!backend) return false;
    // The type name is read through the instance, so the reference is given up only afterwards.
    // GLib's in-memory backend is called GMemorySettingsBackend, hence the search for "Memory".
    const char* type = type_name_from_instance(backend);
    const bool memory = type && std::strstr(type, "Memory");
    object_unref(backend);
    if (memory) return false;
    // A bus address that is set is taken at its word, without connecting. Otherwise the usual
    // socket is looked for: with XDG_RUNTIME_DIR=/run/user/1000 that is /run/user/1000/bus, and it
    // has to be a socket, not just a file.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus && *bus) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return runtime && *runtime &&
           stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }

  // Whether the schema is installed (GSettings ends the process for one that is not).
  bool Has(const char* schema) const {
    GSettingsSchemaSource* source = schema_source_get_default();
    if (!source) return false;
    // The 1 makes the lookup go on to the parent sources, so schemas from every data directory
    // count. The schema found is a reference of ours and has to be released.
    GSettingsSchema* s = schema_source_lookup(source, schema, 1);
    if (!s) return false;
    schema_unref(s);
    return true;
  }

 private:
  SystemLibrary library_;
};

// One GSettings object.
class Settings {
 public:
  // The schema must be installed, which callers settle beforehand with Has or Ready. A path is
  // given only for a relocatable schema such as kCustom, which has none of its own. The Gio passed
  // in is kept by reference and has to outlive this object.
  Settings(const Gio& gio, const char* schema, const char* path = nullptr)
      : gio_(gio), s_(path ? gio.settings_new_with_path(schema, path) : gio.settings_new(schema)) {
    if (!s_) throw PlatformError(std::string("Нет настроек GNOME ") + schema + ".");
  }
  ~Settings() { gio_.object_unref(s_); }
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  std::vector<std::string> Strings(const char* key) const {
    char** v = gio_.settings_get_strv(s_, key);
    std::vector<std::string> out;
    // The array ends with a null pointer; its strings are copied out before strfreev releases
    // them.
    for (char** p = v; p && *p; ++p) out.emplace_back(*p);
    gio_.strfreev(v);
    return out;
  }
  // Sets the list; where it equals the schema's default, the user's value is dropped
  // instead, so that a value given back leaves the settings as they were.
  void SetStrings(const char* key, const std::vector<std::string>& values) {
    std::vector<const char*> raw;
    for (const std::string& v : values) raw.push_back(v.c_str());
    // g_settings_set_strv finds the end of the list by this null. The pointers before it borrow
    // from `values`, so they hold only for the length of the call.
    raw.push_back(nullptr);
    if (!gio_.settings_set_strv(s_, key, raw.data()))
      throw PlatformError(std::string("Не удалось изменить настройку GNOME ") + key + ".");
    DropIfDefault(key);
  }
  void SetString(const char* key, const std::string& value) {
    if (!gio_.settings_set_string(s_, key, value.c_str()))
      throw PlatformError(std::string("Не удалось изменить настройку GNOME ") + key + ".");
  }
  void Reset(const char* key) { gio_.settings_reset(s_, key); }

 private:
  void DropIfDefault(const char* key) {
    // Both calls hand over a reference, released below on either outcome. With a default of
    // ['Print'], taking the key stores []; giving it back stores ['Print'], which equals the
    // default, so the key is reset and counts as unset again.
    GVariant* now = gio_.settings_get_value(s_, key);
    GVariant* def = gio_.settings_get_default_value(s_, key);
    const bool same = now && def && gio_.variant_equal(now, def);
    if (now) gio_.variant_unref(now);
    if (def) gio_.variant_unref(def);
    if (same) gio_.settings_reset(s_, key);
  }

  const Gio& gio_;
  GSettings* s_;
};

class GnomeShortcut final : public DesktopShortcut {
 public:
  std::string Bind(const ShortcutKey& key, const std::string& command,
                   ShortcutRecord& record) override {
    NeedStore();
    // An earlier binding is undone first because Undo empties the record: whatever it still held
    // in Taken has to be back in the settings before new entries are gathered.
    Undo(record);
    std::string note;
    if (gio_.Has(kShellKeys)) {
      Settings shell(gio_, kShellKeys);
      for (const char* name : kShellScreenshotKeys) {
        std::vector<std::string> values = shell.Strings(name);
        std::vector<std::string> kept;
        for (const std::string& v : values) {
          // Keys are compared parsed, not as text, so "<Primary>Print" and "<Control>Print" both
          // match Ctrl+Print. A value that does not parse is kept. The record gets the original
          // spelling, and gets it before the setting changes, so a failing write cannot lose it.
          const std::optional<ShortcutKey> k = KeyOfAccelerator(v);
          if (k && *k == key) {
            record.Taken.push_back({kShellKeys, name, v});
            continue;
          }
          kept.push_back(v);
        }
        if (kept.size() != values.size()) {
          shell.SetStrings(name, kept);
          note = " Снимок экрана GNOME больше не отвечает на эту клавишу; kadrix --shortcut none "
                 "вернёт её.";
        }
      }
    }
    {
      // The entry is filled in before the list names its path, so that it is complete by the time
      // the list points to it.
      Settings ours(gio_, kCustom, kOurPath);
      ours.SetString("name", "Kadrix");
      ours.SetString("command", command);
      ours.SetString("binding", GnomeAccelerator(key));
    }
    Settings media(gio_, kMediaKeys);
    std::vector<std::string> list = media.Strings("custom-keybindings");
    if (std::find(list.begin(), list.end(), kOurPath) == list.end()) list.push_back(kOurPath);
    media.SetStrings("custom-keybindings", list);
    // GSettings writes in the background; without this wait the process could end before the
    // changes reach the store.
    gio_.settings_sync();
    record.Bound = true;
    return "Kadrix: клавиша " + ShownKey(key) + " запускает снимок (GNOME, свои комбинации "
           "клавиш: Kadrix)." + note + "\n";
  }

  std::string Remove(ShortcutRecord& record) override {
    NeedStore();
    // This is worked out before Undo, which clears the record. Listed also notices a binding that
    // is in the settings though the record knows nothing of it.
    const bool had = record.Bound || !record.Taken.empty() || Listed();
    Undo(record);
    gio_.settings_sync();
    return had ? "Kadrix: клавиша снята, настройки GNOME возвращены.\n"
               : "Kadrix: клавиша не была назначена.\n";
  }

  // Both schemas are opened without a further check by Bind and Undo. The shell's own schema is
  // not demanded here: Bind merely skips the screenshot keys where it is absent.
  bool Ready() const { return gio_.Has(kMediaKeys) && gio_.Has(kCustom); }

 private:
  void NeedStore() const {
    if (!gio_.Stored())
      throw PlatformError("Настройки GNOME недоступны (нет сеанса D-Bus или dconf): "
                          "клавиша не назначена.");
  }

  bool Listed() const {
    Settings media(gio_, kMediaKeys);
    const std::vector<std::string> list = media.Strings("custom-keybindings");
    return std::find(list.begin(), list.end(), kOurPath) != list.end();
  }

  // Our binding goes; what was taken comes back where it was.
  void Undo(ShortcutRecord& record) {
    {
      Settings media(gio_, kMediaKeys);
      std::vector<std::string> list = media.Strings("custom-keybindings");
      // std::remove drops every copy of our path and keeps the others in order. The list is
      // written back only if something was dropped, whatever the record says about being bound.
      const auto end = std::remove(list.begin(), list.end(), kOurPath);
      if (end != list.end()) {
        list.erase(end, list.end());
        media.SetStrings("custom-keybindings", list);
      }
      Settings ours(gio_, kCustom, kOurPath);
      for (const char* k : {"name", "command", "binding"}) ours.Reset(k);
    }
    if (!record.Taken.empty()) {
      // The shell's key comes back only once gnome-settings-daemon has let go of ours:
      // mutter drops every binding of a key whose grab ends, so a shell binding given
      // back while the grab was still there would stay dead until the next change.
      gio_.settings_sync();
      std::this_thread::sleep_for(kReleaseWait);
    }
    for (const TakenKey& t : record.Taken) {
      // The schema named in the record may have been uninstalled since; its key is then passed
      // over.
      if (!gio_.Has(t.Schema.c_str())) continue;
      Settings s(gio_, t.Schema.c_str());
      std::vector<std::string> values = s.Strings(t.Key.c_str());
      // A value already in the list is not added twice. Otherwise it goes to the front: "Print"
      // given back to ["<Shift>Print"] makes ["Print", "<Shift>Print"].
      if (std::find(values.begin(), values.end(), t.Value) == values.end()) {
        values.insert(values.begin(), t.Value);
        s.SetStrings(t.Key.c_str(), values);
      }
    }
    // Cleared last, so that an exception thrown above leaves the record in place for another try.
    record = {};
  }

  Gio gio_;
};

}  // namespace

// A null result means GNOME's settings cannot be used here: either libgio did not load or the
// media-keys schemas are not installed.
std::unique_ptr<DesktopShortcut> MakeGnomeShortcut() {
  try {
    auto g = std::make_unique<GnomeShortcut>();
    if (!g->Ready()) return nullptr;
    return g;
  } catch (const std::runtime_error&) {
    return nullptr;  // no libgio
  }
}

}  // namespace kadrix
