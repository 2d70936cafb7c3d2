// The settings window's model over the settings store.
#include "app/settings_model.h"

#include <array>

#include "config/config.h"
#include "http/url.h"
#include "platform/text.h"

namespace kadrix {
namespace {

// TConfig's order, as LoadConfigValues and SaveConfigValues use it.
enum ValueIndex { kSendURL, kSendLogin, kSendPwd, kProxyServer, kProxyLogin, kProxyPwd };

bool IsHttpUrl(const std::u16string& text) {
  const std::string utf8 = Utf16ToUtf8(text);
  if (utf8.find_first_of(" \t\r\n") != std::string::npos) return false;
  const std::optional<http::Url> url = http::ParseUrl(utf8);
  return url && (url->Scheme == "http" || url->Scheme == "https") && !url->Host.empty();
}

// A decimal port from 1 to 65535, nothing else.
bool IsPort(const std::u16string& text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + static_cast<unsigned>(c - u'0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

SettingsFields StoreSettingsModel::Load() {
  const std::array<TConfigValue, 6> values = LoadConfigValues(store_);
  SettingsFields fields;
  const auto take = [&](SettingsField field, ValueIndex index) {
    fields[field].Error = Utf8ToUtf16(values[index].Error);
    // A value that could not be read shows nothing: any text the user puts there,
    // even the default, is then a change that replaces it.
    return values[index].Error.empty() ? values[index].Text : std::u16string();
  };
  fields[kFieldSendURL].Text = take(kFieldSendURL, kSendURL);
  fields[kFieldSendLogin].Text = take(kFieldSendLogin, kSendLogin);
  fields[kFieldSendPwd].Kept = !take(kFieldSendPwd, kSendPwd).empty();
  fields[kFieldProxyLogin].Text = take(kFieldProxyLogin, kProxyLogin);
  fields[kFieldProxyPwd].Kept = !take(kFieldProxyPwd, kProxyPwd).empty();

  const std::u16string proxy = take(kFieldProxyMode, kProxyServer);
  const size_t colon = proxy.find(u':');
  if (!fields[kFieldProxyMode].Error.empty()) {
    fields[kFieldProxyMode].Text.clear();  // no choice made yet
  } else if (proxy.empty() || proxy == u"auto") {
    fields[kFieldProxyMode].Text = u"auto";
  } else if (colon == std::u16string::npos) {
    fields[kFieldProxyMode].Text = u"none";
  } else {
    fields[kFieldProxyMode].Text = u"manual";
    fields[kFieldProxyHost].Text = proxy.substr(0, colon);
    fields[kFieldProxyPort].Text = proxy.substr(colon + 1);
  }
  return fields;
}

std::u16string StoreSettingsModel::Save(const SettingsFields& fields) {
  std::array<std::u16string, 6> values;
  std::array<bool, 6> write{};
  const auto set = [&](ValueIndex index, SettingsField field) {
    write[index] = fields[field].Changed;
    values[index] = fields[field].Text;
  };
  set(kSendURL, kFieldSendURL);
  set(kSendLogin, kFieldSendLogin);
  set(kSendPwd, kFieldSendPwd);
  set(kProxyLogin, kFieldProxyLogin);
  set(kProxyPwd, kFieldProxyPwd);

  if (write[kSendURL] && !IsHttpUrl(values[kSendURL]))
    return u"Адрес сервера должен быть ссылкой http:// или https:// с именем сервера.";

  write[kProxyServer] = fields[kFieldProxyMode].Changed || fields[kFieldProxyHost].Changed ||
                        fields[kFieldProxyPort].Changed;
  if (write[kProxyServer]) {
    const std::u16string& mode = fields[kFieldProxyMode].Text;
    if (mode == u"auto") {
      values[kProxyServer] = u"auto";
    } else if (mode == u"none") {
      values[kProxyServer] = u"none";
    } else {
      const std::u16string& host = fields[kFieldProxyHost].Text;
      if (host.empty() || host.find_first_of(u": \t\r\n") != std::u16string::npos)
        return u"Укажите имя или адрес прокси-сервера (без двоеточий и пробелов).";
      if (!IsPort(fields[kFieldProxyPort].Text))
        return u"Порт прокси-сервера должен быть числом от 1 до 65535.";
      values[kProxyServer] = host + u":" + fields[kFieldProxyPort].Text;
    }
  }

  try {
    SaveConfigValues(values, write, store_);
    // A store may keep a password only where it is safe (the keyring) and leave it
    // out otherwise: read a new password back, so that one not kept is not taken for
    // saved.
    if ((write[kSendPwd] && !values[kSendPwd].empty()) ||
        (write[kProxyPwd] && !values[kProxyPwd].empty())) {
      const std::array<TConfigValue, 6> stored = LoadConfigValues(store_);
      for (ValueIndex i : {kSendPwd, kProxyPwd})
        if (write[i] && !values[i].empty() && stored[i].Text != values[i])
          return u"Пароль не сохранён: хранилище паролей недоступно. Остальное сохранено.";
    }
  } catch (const ERegistryException& e) {
    return Utf8ToUtf16(e.what());
  } catch (const std::exception& e) {
    return Utf8ToUtf16(e.what());
  }
  return {};
}

}  // namespace kadrix
