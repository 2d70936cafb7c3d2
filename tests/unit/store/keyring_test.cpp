// Runs inside a private D-Bus session with an unlocked gnome-keyring-daemon
// (run_with_keyring.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/settings_store.h"

namespace kadrix {
namespace {

namespace fs = std::filesystem;

// The lookup of SendPwd must find nothing, so this test has to run before the next one, which puts
// that name into the same session's keyring.
TEST(SecretService, StoresAndLooksUp) {
  auto keeper = MakeSecretServiceKeeper();
  const std::u16string pw = u"pässwörd \"with\" spaces ";
  ASSERT_TRUE(keeper->Store(u"ProxyPwd", pw));
  EXPECT_EQ(keeper->Lookup(u"ProxyPwd"), pw);
  EXPECT_FALSE(keeper->Lookup(u"SendPwd"));
  ASSERT_TRUE(keeper->Store(u"ProxyPwd", u"second"));  // replaces, no second item
  EXPECT_EQ(keeper->Lookup(u"ProxyPwd"), u"second");
}

// Writing the password that the file already holds in clear moves it: the keyring gets the text
// and the line in the file loses it.
TEST(SecretService, PlainPasswordMovesIntoTheKeyring) {
  char tmpl[] = "/tmp/kadrix-keyring-XXXXXX";
  fs::path xdg = mkdtemp(tmpl);
  // Set before the store is made, so that it works on the temporary directory and not on the
  // user's own settings.
  setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  fs::path file = xdg / "Brenmoor" / "Kadrix.conf";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "SendURL = \"http://h/sshots/load.php\"\nSendPwd = \"plain-one\"\n";

  auto store = MakeSystemSettingsStore();
  {
    auto key = store->OpenOrCreate();
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->WritePassword(u"SendPwd", u"plain-one"));
    ASSERT_TRUE(key->Commit());
  }
  std::stringstream content;
  content << std::ifstream(file).rdbuf();
  EXPECT_EQ(content.str().find("plain-one"), std::string::npos) << content.str();

  // Opened afresh, so the type and the password come from the saved file and the keyring, not from
  // the first key.
  auto key = store->OpenExisting();
  ASSERT_TRUE(key);
  ValueType type;
  std::vector<uint8_t> data;
  ASSERT_TRUE(key->ReadValue(u"SendPwd", type, data));
  EXPECT_EQ(type, ValueType::Protected);
  EXPECT_EQ(key->UnprotectPassword(u"SendPwd", data), u"plain-one");
  fs::remove_all(xdg);
}

}  // namespace
}  // namespace kadrix
