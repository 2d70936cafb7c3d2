// The settings rules: defaults, the order of reading and writing, how a stored value
// becomes a text, and the errors raised on the way.
#include "config/config.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "platform/text.h"

namespace kadrix {
namespace {

// One field of the record and the value that stores it.
struct Field {
  std::u16string_view Name;
  std::u16string TConfig::*Member;
  bool IsPassword;
};

// Reading and writing both go in this order.
constexpr std::array<Field, 6> kFields = {{
    {u"SendURL", &TConfig::SendURL, false},
    {u"SendLogin", &TConfig::SendLogin, false},
    {u"SendPwd", &TConfig::SendPwd, true},
    {u"ProxyServer", &TConfig::ProxyServer, false},
    {u"ProxyLogin", &TConfig::ProxyLogin, false},
    {u"ProxyPwd", &TConfig::ProxyPwd, true},
}};

[[noreturn]] void Raise(const char* format_head, std::u16string_view name) {
  throw ERegistryException(std::string(format_head) + Utf16ToUtf8(name) + "'");
}

// UTF-16LE units up to the first NUL; a last odd byte is dropped.
std::u16string DecodeText(const std::vector<uint8_t>& data) {
  std::u16string text;
  const size_t units = data.size() / 2;
  text.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    const char16_t unit =
        static_cast<char16_t>(data[2 * i] | (static_cast<unsigned>(data[2 * i + 1]) << 8));
    if (unit == u'\0') break;
    text.push_back(unit);
  }
  return text;
}

// The text of one value; empty when the value is missing or holds no data.
std::u16string ReadField(SettingsKey& key, const Field& field) {
  const std::optional<ValueInfo> info = key.QueryValue(field.Name);
  if (!info || info->Size == 0) return {};

  ValueType type = info->Type;
  std::vector<uint8_t> data;
  if (!key.ReadValue(field.Name, type, data)) Raise("Failed to get data for '", field.Name);

  switch (type) {
    case ValueType::Text:
    case ValueType::ExpandText:
      // Environment references in an expandable text stay as they are.
      return DecodeText(data);
    case ValueType::Protected:
      if (!field.IsPassword) break;
      // Another user's or damaged data reads as no password at all.
      return key.UnprotectPassword(field.Name, data).value_or(std::u16string());
    case ValueType::Other:
      break;
  }
  Raise("Invalid data type for '", field.Name);
}

}  // namespace

void SetDefaultConfig(TConfig& Config) {
  Config.SendURL = kDefaultSendURL;
  Config.SendLogin.clear();
  Config.SendPwd.clear();
  Config.ProxyServer = u"auto";
  Config.ProxyLogin.clear();
  Config.ProxyPwd.clear();
}

void LoadConfig(TConfig& Config, SettingsStore& store) {
  SetDefaultConfig(Config);
  // A key that is missing or that cannot be opened with full access leaves the
  // defaults, silently.
  const std::unique_ptr<SettingsKey> key = store.OpenExisting();
  if (!key) return;
  for (const Field& field : kFields) {
    std::u16string text = ReadField(*key, field);
    // An empty value never empties a field whose default is not empty.
    if (!text.empty()) Config.*field.Member = std::move(text);
  }
}

std::array<TConfigValue, 6> LoadConfigValues(SettingsStore& store) {
  TConfig defaults;
  SetDefaultConfig(defaults);
  std::array<TConfigValue, 6> values;
  for (size_t i = 0; i < kFields.size(); ++i) values[i].Text = defaults.*kFields[i].Member;
  const std::unique_ptr<SettingsKey> key = store.OpenExisting();
  if (!key) return values;
  for (size_t i = 0; i < kFields.size(); ++i) {
    try {
      std::u16string text = ReadField(*key, kFields[i]);
      if (!text.empty()) values[i].Text = std::move(text);
    } catch (const ERegistryException& e) {
      values[i].Error = e.what();
    }
  }
  return values;
}

void SaveConfigValues(const std::array<std::u16string, 6>& values, const std::array<bool, 6>& write,
                      SettingsStore& store) {
  if (std::find(write.begin(), write.end(), true) == write.end()) return;
  const std::unique_ptr<SettingsKey> key = store.OpenOrCreate();
  if (!key) {
    for (size_t i = 0; i < kFields.size(); ++i)
      if (write[i]) Raise("Failed to set data for '", kFields[i].Name);
  }
  for (size_t i = 0; i < kFields.size(); ++i) {
    if (!write[i]) continue;
    const Field& field = kFields[i];
    const bool written = field.IsPassword && !values[i].empty()
                             ? key->WritePassword(field.Name, values[i])
                             : key->WriteText(field.Name, values[i]);
    if (!written) Raise("Failed to set data for '", field.Name);
  }
  // The values are kept at once or not at all; when not, the first of them is named.
  if (!key->Commit()) {
    const size_t first = static_cast<size_t>(std::find(write.begin(), write.end(), true) - write.begin());
    Raise("Failed to set data for '", kFields[first].Name);
  }
}

void SaveConfig(const TConfig& Config, SettingsStore& store) {
  const std::unique_ptr<SettingsKey> key = store.OpenOrCreate();
  if (!key) return;
  for (const Field& field : kFields) {
    const std::u16string& value = Config.*field.Member;
    const bool written = field.IsPassword ? key->WritePassword(field.Name, value)
                                          : key->WriteText(field.Name, value);
    if (!written) Raise("Failed to set data for '", field.Name);
  }
  // All six are kept at once or not at all; when not, none of them was written, so
  // the first is the one reported.
  if (!key->Commit()) Raise("Failed to set data for '", kFields.front().Name);
}

}  // namespace kadrix
