// The two passwords in the Secret Service (GNOME Keyring, KWallet, KeePassXC...):
// one item per value, attributes application = "Kadrix" and name = the value's name.
#include <libsecret/secret.h>

#include <cstring>
#include <string>

#include "platform/linux/settings_store.h"
#include "platform/text.h"

namespace kadrix {
namespace {

const SecretSchema* KadrixSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s;
    std::memset(&s, 0, sizeof s);
    s.name = "org.brenmoor.Kadrix.Password";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Overwrites a copy of a password before it is released.
struct WipedString {
  std::string text;
  ~WipedString() {
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  }
};

class SecretServiceKeeper : public SecretKeeper {
 public:
  bool Store(std::u16string_view name, std::u16string_view password) override {
    std::string n = Utf16ToUtf8(name);
    WipedString pw{Utf16ToUtf8(password)};
    std::string label = "Kadrix: " + n;
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(KadrixSchema(), SECRET_COLLECTION_DEFAULT,
                                             label.c_str(), pw.text.c_str(), nullptr, &error,
                                             "application", "Kadrix", "name", n.c_str(),
                                             nullptr);
    if (error) g_error_free(error);
    return ok;
  }

  std::optional<std::u16string> Lookup(std::u16string_view name) override {
    std::string n = Utf16ToUtf8(name);
    GError* error = nullptr;
    gchar* pw = secret_password_lookup_sync(KadrixSchema(), nullptr, &error, "application",
                                            "Kadrix", "name", n.c_str(), nullptr);
    if (error) g_error_free(error);
    if (!pw) return std::nullopt;
    std::u16string result = Utf8ToUtf16(pw);
    secret_password_free(pw);
    return result;
  }
};

}  // namespace

std::unique_ptr<SecretKeeper> MakeSecretServiceKeeper() {
  return std::make_unique<SecretServiceKeeper>();
}

}  // namespace kadrix
