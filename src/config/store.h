// The settings store seam: one per-user key with typed, named values, as the Windows
// registry models it. The registry with DPAPI on Windows; a file and the Secret
// Service on Linux; in memory in tests (tests/fakes/fake_store.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kadrix {

enum class ValueType {
  Text,        // REG_SZ: UTF-16LE units
  ExpandText,  // REG_EXPAND_SZ: UTF-16LE units, taken as stored
  Protected,   // REG_BINARY: bytes that UnprotectPassword turns back into a password
  Other,       // any other kind (REG_DWORD, REG_MULTI_SZ, ...)
};

struct ValueInfo {
  ValueType Type = ValueType::Text;
  size_t Size = 0;  // bytes
};

// An open key. Destroying it closes it.
class SettingsKey {
 public:
  virtual ~SettingsKey() = default;
  // Type and size of a value, without its data; nullopt when it does not exist.
  virtual std::optional<ValueInfo> QueryValue(std::u16string_view name) = 0;
  // The data of a value and its type; false when the read fails.
  virtual bool ReadValue(std::u16string_view name, ValueType& type,
                         std::vector<uint8_t>& data) = 0;
  // Writes a text value (REG_SZ, UTF-16LE and one NUL), replacing any value of that
  // name whatever its type. False when the write fails.
  virtual bool WriteText(std::u16string_view name, std::u16string_view text) = 0;
  // Protects `password` for the current user and writes it (REG_BINARY).
  // False when the write fails.
  virtual bool WritePassword(std::u16string_view name, std::u16string_view password) = 0;
  // The password that protected data of value `name` holds; nullopt when the data
  // cannot be unprotected (another user's, damaged).
  virtual std::optional<std::u16string> UnprotectPassword(std::u16string_view name,
                                                          const std::vector<uint8_t>& data) = 0;
  // Makes the writes so far lasting, all at once: a store that buffers its writes (the
  // Linux file) replaces its data in one step here, so that a crash leaves either all
  // of them or none. A store whose writes land one by one (the registry) has nothing
  // left to do. False when they could not be kept; nothing of them is then lasting in
  // a buffering store. Writes not committed before the key is closed are dropped.
  virtual bool Commit() { return true; }
};

// The data of a text value as the seam carries it: UTF-16LE units and one NUL.
inline std::vector<uint8_t> EncodeTextValue(std::u16string_view text) {
  std::vector<uint8_t> data;
  data.reserve(2 * (text.size() + 1));
  for (char16_t c : text) {
    data.push_back(static_cast<uint8_t>(c & 0xFF));
    data.push_back(static_cast<uint8_t>(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The existing key with full access, or nullptr (missing, or not openable for
  // writing). Never creates it.
  virtual std::unique_ptr<SettingsKey> OpenExisting() = 0;
  // The key, created with any missing parent; nullptr on failure.
  virtual std::unique_ptr<SettingsKey> OpenOrCreate() = 0;
};

// The real store of this desktop.
std::unique_ptr<SettingsStore> MakeSystemSettingsStore();

}  // namespace kadrix
