// The two passwords in the Secret Service (GNOME Keyring, KWallet, KeePassXC...): one
// item per value, attributes application = "Kadrix" and name = the value's name.
//
// libsecret and the GLib stack live in the kadrix-secret module, loaded on the first
// call that needs them, so a run without a kept password never pays for them. Calls are
// bounded: a run's reads share one budget and a close's writes another, so a keyring
// that prompts and waits, or never answers, costs at most that long. Without a session
// bus there is no keyring: nothing is started to provide one.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/secret_module.h"
#include "platform/linux/settings_store.h"
#include "platform/posix/program_files.h"
#include "platform/text.h"

namespace kadrix {
namespace {

using Clock = std::chrono::steady_clock;

// Overwrites a copy of a password before it is released.
struct WipedString {
  std::string text;
  ~WipedString() {
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  }
};

// `path` as a D-Bus address value: bytes outside [-0-9A-Za-z_/.*] as %XX.
std::string EscapeAddressValue(const std::string& path) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("-_/.*", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A time budget shared by a series of calls; it starts with the first of them.
class Budget {
 public:
  explicit Budget(std::chrono::milliseconds total) : total_(total) {}
  // What is left of it, in milliseconds; 0 once spent.
  int RemainingMs() {
    const Clock::time_point now = Clock::now();
    if (!deadline_) deadline_ = now + total_;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - now);
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }

 private:
  std::chrono::milliseconds total_;
  std::optional<Clock::time_point> deadline_;
};

class SecretServiceKeeper : public SecretKeeper {
 public:
  explicit SecretServiceKeeper(std::chrono::milliseconds budget)
      : reads_(budget), writes_(budget) {}

  bool Store(std::u16string_view name, std::u16string_view password) override {
    std::lock_guard lock(mutex_);
    if (!Load()) return false;
    const int ms = writes_.RemainingMs();
    if (ms == 0) return false;
    const std::string n = Utf16ToUtf8(name);
    const WipedString pw{Utf16ToUtf8(password)};
    const std::string label = "Kadrix: " + n;
    return store_(n.c_str(), label.c_str(), pw.text.c_str(), ms) == 1;
  }

  std::optional<std::u16string> Lookup(std::u16string_view name) override {
    std::lock_guard lock(mutex_);
    if (!Load()) return std::nullopt;
    const int ms = reads_.RemainingMs();
    if (ms == 0) return std::nullopt;
    const std::string n = Utf16ToUtf8(name);
    char* pw = nullptr;
    if (lookup_(n.c_str(), ms, &pw) != 1 || !pw) return std::nullopt;
    std::u16string result = Utf8ToUtf16(pw);
    free_(pw);
    return result;
  }

 private:
  // Finds the session bus and loads the module, once. False when there is no keyring
  // to speak to: no session bus, or the module is missing or damaged.
  bool Load() {
    if (tried_) return store_ != nullptr;
    tried_ = true;
    if (!UseSessionBus()) return false;
    const std::string path = FindProgramModule("kadrix-secret.so");
    if (path.empty()) {
      std::fprintf(stderr, "kadrix: kadrix-secret.so not found; passwords are not kept\n");
      return false;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      std::fprintf(stderr, "kadrix: %s\n", dlerror());
      return false;
    }
    auto store =
        reinterpret_cast<decltype(&kadrix_secret_store)>(dlsym(handle, "kadrix_secret_store"));
    auto lookup =
        reinterpret_cast<decltype(&kadrix_secret_lookup)>(dlsym(handle, "kadrix_secret_lookup"));
    auto release =
        reinterpret_cast<decltype(&kadrix_secret_free)>(dlsym(handle, "kadrix_secret_free"));
    if (!store || !lookup || !release) {
      std::fprintf(stderr, "kadrix: %s is damaged\n", path.c_str());
      dlclose(handle);
      return false;
    }
    // The module stays loaded: GLib's threads outlive any call.
    store_ = store;
    lookup_ = lookup;
    free_ = release;
    return true;
  }

  // Whether there is a session bus, and makes sure the one found is the one GLib uses.
  // GLib, when given no address, would start a bus of its own (dbus-launch) and with it
  // a keyring daemon that outlives the program: the address is always set explicitly,
  // and an address that asks for such a launch is refused.
  static bool UseSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return std::strstr(address, "autolaunch:") == nullptr;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || *runtime != '/') return false;
    const std::string bus = std::string(runtime) + "/bus";
    struct stat st {};
    if (stat(bus.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid()) return false;
    return setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + EscapeAddressValue(bus)).c_str(),
                  1) == 0;
  }

  std::mutex mutex_;
  Budget reads_;
  Budget writes_;
  bool tried_ = false;
  decltype(&kadrix_secret_store) store_ = nullptr;
  decltype(&kadrix_secret_lookup) lookup_ = nullptr;
  decltype(&kadrix_secret_free) free_ = nullptr;
};

}  // namespace

std::unique_ptr<SecretKeeper> MakeSecretServiceKeeper(std::chrono::milliseconds budget) {
  return std::make_unique<SecretServiceKeeper>(budget);
}

}  // namespace kadrix
