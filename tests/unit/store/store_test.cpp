#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/linux/settings_file.h"
#include "platform/linux/settings_store.h"

namespace kadrix {
namespace {

namespace fs = std::filesystem;
using settings_file::QuoteText;
using settings_file::SettingsFile;
using settings_file::UnquoteText;

class FakeKeeper : public SecretKeeper {
 public:
  bool available = true;
  std::map<std::u16string, std::u16string> items;
  bool Store(std::u16string_view name, std::u16string_view pw) override {
    if (!available) return false;
    items[std::u16string(name)] = pw;
    return true;
  }
  std::optional<std::u16string> Lookup(std::u16string_view name) override {
    auto it = items.find(std::u16string(name));
    if (!available || it == items.end()) return std::nullopt;
    return it->second;
  }
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Spit(const fs::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary) << s;
}

std::u16string TextOf(const std::vector<uint8_t>& d) {
  std::u16string s;
  for (size_t i = 0; i + 1 < d.size(); i += 2) s += char16_t(d[i] | d[i + 1] << 8);
  return s;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kadrix-store-XXXXXX";
    root = mkdtemp(tmpl);
    file = root / "cfg" / "Brenmoor" / "Kadrix.conf";
    keeper = std::make_shared<FakeKeeper>();
    store = MakeFileSettingsStore(file, keeper);
  }
  void TearDown() override { fs::remove_all(root); }

  ValueType TypeOf(const std::string& content, std::u16string_view name) {
    fs::create_directories(file.parent_path());
    Spit(file, content);
    auto key = store->OpenExisting();
    EXPECT_TRUE(key);
    auto info = key->QueryValue(name);
    EXPECT_TRUE(info);
    return info ? info->Type : ValueType::ExpandText;
  }

  fs::path root, file;
  std::shared_ptr<FakeKeeper> keeper;
  std::unique_ptr<SettingsStore> store;
};

TEST(SettingsFileText, EveryTextRoundTrips) {
  const std::u16string cases[] = {
      u"",
      u"plain",
      u"a, b; c = d # e",
      u"\"quoted\" and 'single'",
      u"100% %APPDATA%",
      u"back\\slash\\",
      u"  spaces at both ends  ",
      u"Привет, мир €\U0001F600",
      std::u16string(u"ctl\x01\x1F\x7F\t\r\n|") + char16_t(0) + u"after nul",
      std::u16string(1, char16_t(0xD800)) + u"lone" + char16_t(0xDC00),
      u"\\u0041 is not an escape here",
  };
  for (const auto& text : cases) {
    std::string q = QuoteText(text);
    EXPECT_EQ(q.find('\n'), std::string::npos);
    auto back = UnquoteText(q);
    ASSERT_TRUE(back) << q;
    EXPECT_EQ(*back, text) << q;
    // And through a whole file line, as a hand editor sees it.
    SettingsFile f;
    f.SetText(u"SendURL", text);
    auto v = SettingsFile::Parse(f.Format()).Find(u"SendURL");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Type, ValueType::Text);
    EXPECT_EQ(v->Text, text);
  }
}

TEST(SettingsFileText, HandWrittenEscapes) {
  EXPECT_EQ(UnquoteText(R"("a\tb\u0041\u00e9\"")"), u"a\tbA\u00e9\"");
  for (const char* bad : {R"("a)", R"(a")", R"("a"b")", R"("\q")", R"("\u12")", R"("\u12G4")",
                          "\"\xFF\"", "\"\xC0\x80\"", "\"\xED\xA0\x80\"", R"("\")"})
    EXPECT_FALSE(UnquoteText(bad)) << bad;
}

TEST_F(StoreTest, KindsOfValue) {
  struct Case {
    const char* line;
    const char16_t* name;
    ValueType type;
  } cases[] = {
      {"SendURL = \"http://h/sshots/load.php\"", u"SendURL", ValueType::Text},
      {"  sendurl=\"x\"  ", u"SendURL", ValueType::Text},  // any case, any spacing
      {"SendURL =", u"SendURL", ValueType::Text},           // empty
      {"SendURL = 123", u"SendURL", ValueType::Other},       // a number
      {"SendURL = http://h/x", u"SendURL", ValueType::Other},  // unquoted
      {"SendURL = \"a\", \"b\"", u"SendURL", ValueType::Other},  // a list
      {"SendURL = \"open", u"SendURL", ValueType::Other},
      {"SendURL = \"a\" # note", u"SendURL", ValueType::Other},
      {"SendURL = \"\xFF\"", u"SendURL", ValueType::Other},  // not UTF-8
      {"SendURL \"x\"", u"SendURL", ValueType::Other},        // no "="
      {"SendURL = <keyring>", u"SendURL", ValueType::Other},
      {"SendPwd = <keyring>", u"SendPwd", ValueType::Protected},
      {"ProxyPwd = <keyring>", u"ProxyPwd", ValueType::Protected},
      {"SendPwd = \"plain\"", u"SendPwd", ValueType::Text},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TypeOf(std::string("# c\n") + c.line + "\n", c.name), c.type) << c.line;
}

TEST_F(StoreTest, ReadsTextAsRegistryData) {
  fs::create_directories(file.parent_path());
  Spit(file, "# mine\r\nSendLogin = \"u\\u0000v\"\r\nProxyServer =\r\nOther = 1\r\n"
             "SendLogin = \"second\"\r\n");
  auto key = store->OpenExisting();
  ASSERT_TRUE(key);
  EXPECT_FALSE(key->QueryValue(u"SendURL"));
  EXPECT_EQ(key->QueryValue(u"ProxyServer")->Size, 0u);
  auto info = key->QueryValue(u"SendLogin");  // the first line of a name counts
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Size, 8u);
  ValueType type;
  std::vector<uint8_t> data;
  ASSERT_TRUE(key->ReadValue(u"SendLogin", type, data));
  EXPECT_EQ(type, ValueType::Text);
  EXPECT_EQ(TextOf(data), std::u16string(u"u\0v\0", 4));
}

TEST_F(StoreTest, SaveCreatesPrivateFileAndKeepsTheUsersLines) {
  fs::create_directories(root / "cfg");
  EXPECT_FALSE(store->OpenExisting());
  {
    auto key = store->OpenOrCreate();
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->WriteText(u"SendURL", u"http://a/sshots/load.php"));
    ASSERT_TRUE(key->WriteText(u"ProxyServer", u"auto"));
  }
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(store->OpenExisting());

  Spit(file, "# keep me\nsendurl = \"old\"\n; and me\nMyOwn = whatever\nSendURL = \"dup\"\n");
  {
    auto key = store->OpenOrCreate();
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->WriteText(u"SendURL", u"new"));
    ASSERT_TRUE(key->WriteText(u"SendLogin", u""));
  }
  EXPECT_EQ(Slurp(file),
            "# keep me\nSendURL = \"new\"\n; and me\nMyOwn = whatever\nSendLogin = \"\"\n");
  for (auto& e : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(e.path().filename(), "Kadrix.conf");  // no temporary file left behind
}

TEST_F(StoreTest, ALinkedFileStaysALink) {
  fs::create_directories(file.parent_path());
  fs::path real = root / "dotfiles" / "kadrix.conf";
  fs::create_directories(real.parent_path());
  Spit(real, "# mine\n");
  fs::create_symlink(real, file);
  ASSERT_TRUE(store->OpenOrCreate()->WriteText(u"SendURL", u"x"));
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(Slurp(real), "# mine\nSendURL = \"x\"\n");
}

TEST_F(StoreTest, PasswordsGoToTheKeyringNeverToTheFile) {
  fs::create_directories(file.parent_path());
  Spit(file, "SendPwd = \"s3cr3t\"\nProxyPwd = \"pr0xy\"\n");
  {
    auto key = store->OpenExisting();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->QueryValue(u"SendPwd")->Type, ValueType::Text);  // plain is accepted
    ASSERT_TRUE(key->WritePassword(u"SendPwd", u"s3cr3t"));
    ASSERT_TRUE(key->WritePassword(u"ProxyPwd", u""));
  }
  std::string content = Slurp(file);
  EXPECT_EQ(content, "SendPwd = <keyring>\nProxyPwd = \"\"\n");
  EXPECT_EQ(keeper->items[u"SendPwd"], u"s3cr3t");

  auto key = store->OpenExisting();
  ValueType type;
  std::vector<uint8_t> data;
  ASSERT_TRUE(key->ReadValue(u"SendPwd", type, data));
  EXPECT_EQ(type, ValueType::Protected);
  EXPECT_FALSE(data.empty());
  EXPECT_EQ(key->UnprotectPassword(u"SendPwd", data), u"s3cr3t");
  EXPECT_FALSE(key->UnprotectPassword(u"ProxyPwd", data));  // not in the keyring

  // A kept password that came back empty (keyring away, loading stopped early) is
  // not thrown away by the save.
  ASSERT_TRUE(key->WritePassword(u"SendPwd", u""));
  EXPECT_EQ(keeper->items[u"SendPwd"], u"s3cr3t");
  EXPECT_EQ(Slurp(file), "SendPwd = <keyring>\nProxyPwd = \"\"\n");
}

TEST_F(StoreTest, WithoutAKeyringThePasswordIsLeftAsTheUserWroteIt) {
  keeper->available = false;
  fs::create_directories(file.parent_path());
  Spit(file, "SendPwd = \"typed\"\n");
  auto key = store->OpenOrCreate();
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->WritePassword(u"SendPwd", u"typed"));
  EXPECT_TRUE(key->WritePassword(u"ProxyPwd", u"never-in-clear"));
  EXPECT_TRUE(key->WriteText(u"SendURL", u"u"));
  std::string content = Slurp(file);
  EXPECT_EQ(content, "SendPwd = \"typed\"\nSendURL = \"u\"\n");
}

TEST_F(StoreTest, NotWritableOrNotReadableIsNotOpened) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  fs::create_directories(file.parent_path());
  Spit(file, "SendURL = \"mine\"\n");
  chmod(file.c_str(), 0400);
  EXPECT_FALSE(store->OpenExisting());
  chmod(file.c_str(), 0200);
  EXPECT_FALSE(store->OpenOrCreate());  // never overwrite what cannot be read
  chmod(file.c_str(), 0600);
  EXPECT_EQ(Slurp(file), "SendURL = \"mine\"\n");
}

TEST(SecretServiceMissing, FailsWithoutHanging) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kadrix-bus", 1);
  auto keeper = MakeSecretServiceKeeper();
  EXPECT_FALSE(keeper->Store(u"SendPwd", u"x"));
  EXPECT_FALSE(keeper->Lookup(u"SendPwd"));
}

TEST(SettingsPath, FollowsXdgConfigHome) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  std::string saved = old_xdg ? old_xdg : "";
  const char* old_home = std::getenv("HOME");
  std::string saved_home = old_home ? old_home : "/";
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
  EXPECT_EQ(DefaultSettingsPath(), "/x/cfg/Brenmoor/Kadrix.conf");
  setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_EQ(DefaultSettingsPath(), "/home/someone/.config/Brenmoor/Kadrix.conf");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(DefaultSettingsPath(), "/home/someone/.config/Brenmoor/Kadrix.conf");
  if (old_xdg) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace kadrix
