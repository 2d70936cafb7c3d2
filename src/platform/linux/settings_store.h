// The Linux settings store: the file $XDG_CONFIG_HOME/Brenmoor/Kadrix.conf (see
// settings_file.h for its form) with the two passwords in the Secret Service.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/store.h"

namespace kadrix {

// Where the passwords are kept, by value name.
class SecretKeeper {
 public:
  virtual ~SecretKeeper() = default;
  // False when the password could not be stored (no Secret Service, locked, ...).
  virtual bool Store(std::u16string_view name, std::u16string_view password) = 0;
  // nullopt when there is none or it cannot be read.
  virtual std::optional<std::u16string> Lookup(std::u16string_view name) = 0;
};

// The Secret Service of the desktop session, items of application "Kadrix". Its calls
// are bounded: all reads of a run together take at most `budget`, and so do all
// writes; a call past that fails at once. Without a session bus (neither
// DBUS_SESSION_BUS_ADDRESS nor a $XDG_RUNTIME_DIR/bus socket) every call fails at once
// and nothing is started. libsecret is loaded (module kadrix-secret.so) on the first
// call that needs it.
inline constexpr std::chrono::milliseconds kKeyringBudget{25'000};
std::unique_ptr<SecretKeeper> MakeSecretServiceKeeper(
    std::chrono::milliseconds budget = kKeyringBudget);

// $XDG_CONFIG_HOME/Brenmoor/Kadrix.conf, or ~/.config/Brenmoor/Kadrix.conf when
// XDG_CONFIG_HOME is unset, empty or not absolute.
std::filesystem::path DefaultSettingsPath();

// The store over `file`, with the passwords in `secrets`.
std::unique_ptr<SettingsStore> MakeFileSettingsStore(std::filesystem::path file,
                                                     std::shared_ptr<SecretKeeper> secrets);

}  // namespace kadrix
