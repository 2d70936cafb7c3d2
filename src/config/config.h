// The settings: six texts under one per-user key, read when the capture window is
// shown and written back, all six, when it closes.
#pragma once

#include <array>
#include <stdexcept>
#include <string>

#include "config/store.h"

namespace kadrix {

struct TConfig {
  std::u16string SendURL;
  std::u16string SendLogin;
  std::u16string SendPwd;
  std::u16string ProxyServer;
  std::u16string ProxyLogin;
  std::u16string ProxyPwd;
  friend bool operator==(const TConfig&, const TConfig&) = default;
};

// The key that holds the values, below HKEY_CURRENT_USER.
inline constexpr char16_t kConfigKeyPath[] = u"\\Software\\Brenmoor\\Kadrix";
inline constexpr char16_t kDefaultSendURL[] = u"http://localhost/sshots/load.php";

// A failure of the store: "Invalid data type for '%s'", "Failed to get data for
// '%s'" or "Failed to set data for '%s'" with the value's name.
class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// All six fields to their defaults. Cannot fail.
void SetDefaultConfig(TConfig& Config);
// The defaults, then every non-empty stored value in order. A missing or unopenable
// key leaves the defaults. Throws ERegistryException at the first value of a kind it
// does not accept or whose data cannot be read; the fields before it are read.
void LoadConfig(TConfig& Config, SettingsStore& store);
// One value as LoadConfigValues found it: its text (the default when it is missing or
// empty) or, when the store could not read it, the store's error text and the default.
struct TConfigValue {
  std::u16string Text;
  std::string Error;  // UTF-8; empty when the value was read
};
// The six values in TConfig's order (SendURL, SendLogin, SendPwd, ProxyServer,
// ProxyLogin, ProxyPwd), each read on its own: a damaged value is reported in its
// Error and the others are still read. A missing or unopenable key gives the defaults.
std::array<TConfigValue, 6> LoadConfigValues(SettingsStore& store);
// Writes the values whose `write` flag is set, in order, creating the key; the others
// stay as stored. A password is protected, except an empty one, which is written as an
// empty text (it drops the password). Throws ERegistryException at the first write
// that fails, and when the key cannot be opened or created.
void SaveConfigValues(const std::array<std::u16string, 6>& values, const std::array<bool, 6>& write,
                      SettingsStore& store);
// Writes all six values in order, creating the key, then commits them. A key that
// cannot be opened or created writes nothing and says nothing. Throws
// ERegistryException at the first write that fails (the values before it are written
// where the store writes value by value, none where it commits at once), or naming
// SendURL when the commit fails.
void SaveConfig(const TConfig& Config, SettingsStore& store);

}  // namespace kadrix
