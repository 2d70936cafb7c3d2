// The settings store on Windows: HKEY_CURRENT_USER\Software\Brenmoor\Kadrix, opened
// with full access, texts as REG_SZ and the two passwords protected with DPAPI for
// the current user as REG_BINARY.
#include <windows.h>
#include <dpapi.h>

#include <string>

#include "config/store.h"

namespace kadrix {
namespace {

constexpr wchar_t kKeyPath[] = L"Software\\Brenmoor\\Kadrix";

std::wstring Wide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

ValueType TypeOf(DWORD type) {
  switch (type) {
    case REG_SZ: return ValueType::Text;
    case REG_EXPAND_SZ: return ValueType::ExpandText;
    case REG_BINARY: return ValueType::Protected;
    default: return ValueType::Other;
  }
}

class RegistryKey : public SettingsKey {
 public:
  explicit RegistryKey(HKEY key) : key_(key) {}
  ~RegistryKey() override { RegCloseKey(key_); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  std::optional<ValueInfo> QueryValue(std::u16string_view name) override {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key_, Wide(name).c_str(), nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS)
      return std::nullopt;
    return ValueInfo{TypeOf(type), size};
  }

  bool ReadValue(std::u16string_view name, ValueType& type,
                 std::vector<uint8_t>& data) override {
    const std::wstring wname = Wide(name);
    // The value may grow between the two calls: ask again while it does.
    for (int attempt = 0; attempt < 4; ++attempt) {
      DWORD t = 0, size = 0;
      if (RegQueryValueExW(key_, wname.c_str(), nullptr, &t, nullptr, &size) != ERROR_SUCCESS)
        return false;
      data.assign(size, 0);
      LONG r = RegQueryValueExW(key_, wname.c_str(), nullptr, &t, data.data(), &size);
      if (r == ERROR_MORE_DATA) continue;
      if (r != ERROR_SUCCESS) return false;
      data.resize(size);
      type = TypeOf(t);
      return true;
    }
    return false;
  }

  bool WriteText(std::u16string_view name, std::u16string_view text) override {
    std::wstring data = Wide(text);  // c_str() adds the one NUL
    return Set(name, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
               (data.size() + 1) * sizeof(wchar_t));
  }

  bool WritePassword(std::u16string_view name, std::u16string_view password) override {
    std::wstring plain = Wide(password);
    DATA_BLOB in{static_cast<DWORD>(plain.size() * sizeof(wchar_t)),
                 reinterpret_cast<BYTE*>(plain.data())};
    DATA_BLOB out{0, nullptr};
    BOOL ok = CryptProtectData(&in, L"Kadrix", nullptr, nullptr, nullptr,
                               CRYPTPROTECT_UI_FORBIDDEN, &out);
    SecureZeroMemory(plain.data(), plain.size() * sizeof(wchar_t));
    if (!ok) return false;
    bool written = Set(name, REG_BINARY, out.pbData, out.cbData);
    LocalFree(out.pbData);
    return written;
  }

  std::optional<std::u16string> UnprotectPassword(std::u16string_view,
                                                  const std::vector<uint8_t>& data) override {
    std::vector<uint8_t> copy = data;
    DATA_BLOB in{static_cast<DWORD>(copy.size()), copy.data()};
    DATA_BLOB out{0, nullptr};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
      return std::nullopt;
    std::u16string password(out.cbData / 2, u'\0');
    if (!password.empty()) memcpy(password.data(), out.pbData, password.size() * 2);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return password;
  }

 private:
  bool Set(std::u16string_view name, DWORD type, const BYTE* data, size_t size) {
    return RegSetValueExW(key_, Wide(name).c_str(), 0, type, data, static_cast<DWORD>(size)) ==
           ERROR_SUCCESS;
  }

  HKEY key_;
};

class RegistryStore : public SettingsStore {
 public:
  std::unique_ptr<SettingsKey> OpenExisting() override {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
      return nullptr;
    return std::make_unique<RegistryKey>(key);
  }
  std::unique_ptr<SettingsKey> OpenOrCreate() override {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return nullptr;
    return std::make_unique<RegistryKey>(key);
  }
};

}  // namespace

std::unique_ptr<SettingsStore> MakeSystemSettingsStore() {
  return std::make_unique<RegistryStore>();
}

}  // namespace kadrix
