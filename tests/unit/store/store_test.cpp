#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "config/config.h"
#include "platform/linux/settings_file.h"
#include "platform/linux/settings_store.h"
#include "support/unprivileged.h"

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
      {"  sendurl=\"x\"  ", u"SendURL", ValueType::Text},        // any case, any spacing
      {"SendURL =", u"SendURL", ValueType::Text},                // empty
      {"SendURL = 123", u"SendURL", ValueType::Other},           // a number
      {"SendURL = http://h/x", u"SendURL", ValueType::Other},    // unquoted
      {"SendURL = \"a\", \"b\"", u"SendURL", ValueType::Other},  // a list
      {"SendURL = \"open", u"SendURL", ValueType::Other},
      {"SendURL = \"a\" # note", u"SendURL", ValueType::Other},
      {"SendURL = \"\xFF\"", u"SendURL", ValueType::Other},  // not UTF-8
      {"SendURL \"x\"", u"SendURL", ValueType::Other},       // no "="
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
  Spit(file,
       "# mine\r\nSendLogin = \"u\\u0000v\"\r\nProxyServer =\r\nOther = 1\r\n"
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
    EXPECT_FALSE(fs::exists(file));  // writes wait for the commit
    ASSERT_TRUE(key->Commit());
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
    ASSERT_TRUE(key->Commit());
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
  auto key = store->OpenOrCreate();
  ASSERT_TRUE(key->WriteText(u"SendURL", u"x"));
  ASSERT_TRUE(key->Commit());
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
    ASSERT_TRUE(key->Commit());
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
  ASSERT_TRUE(key->Commit());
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
  ASSERT_TRUE(key->Commit());
  std::string content = Slurp(file);
  EXPECT_EQ(content, "SendPwd = \"typed\"\nSendURL = \"u\"\n");
}

// As an ordinary user: root may read and write any file.
TEST_F(StoreTest, NotWritableOrNotReadableIsNotOpened) {
  fs::create_directories(file.parent_path());
  Spit(file, "SendURL = \"mine\"\n");
  kadrix::testing::AsUnprivilegedUser(root, [&] {
    ASSERT_EQ(chmod(file.c_str(), 0400), 0);
    EXPECT_FALSE(store->OpenExisting());
    ASSERT_EQ(chmod(file.c_str(), 0200), 0);
    EXPECT_FALSE(store->OpenOrCreate());  // never overwrite what cannot be read
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(Slurp(file), "SendURL = \"mine\"\n");
  });
}

// Not a regular file where the settings file should be: the start goes on with the
// defaults without waiting on it, and the save leaves it alone.
TEST_F(StoreTest, OnlyARegularFileIsRead) {
  fs::create_directories(file.parent_path());
  alarm(20);  // a blocked open must fail the test, not hang it
  for (const char* kind : {"fifo", "directory"}) {
    SCOPED_TRACE(kind);
    fs::remove_all(file);
    if (kind == std::string("fifo"))
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    else
      fs::create_directory(file);
    EXPECT_FALSE(store->OpenExisting());
    TConfig c;
    c.SendURL = u"left over";
    LoadConfig(c, *store);
    TConfig defaults;
    SetDefaultConfig(defaults);
    EXPECT_EQ(c, defaults);
    EXPECT_FALSE(store->OpenOrCreate());
    SaveConfig(c, *store);  // writes nothing, says nothing
    EXPECT_EQ(fs::status(file).type(),
              kind == std::string("fifo") ? fs::file_type::fifo : fs::file_type::directory);
  }
  alarm(0);
  EXPECT_FALSE(MakeFileSettingsStore("/dev/null", keeper)->OpenExisting());
}

TEST_F(StoreTest, AllValuesAreCommittedAtOnceOrNotAtAll) {
  fs::create_directories(file.parent_path());
  Spit(file, "# mine\nSendURL = \"old\"\n");
  {
    auto key = store->OpenOrCreate();
    ASSERT_TRUE(key->WriteText(u"SendURL", u"dropped"));
  }  // closed without a commit
  EXPECT_EQ(Slurp(file), "# mine\nSendURL = \"old\"\n");

  // The temporary name taken by something that cannot be removed: the commit fails and
  // the file keeps what it had.
  const fs::path blocker = file.parent_path() / ".Kadrix.conf.new";
  fs::create_directories(blocker / "inside");
  TConfig c;
  SetDefaultConfig(c);
  c.SendURL = u"http://new/";
  try {
    SaveConfig(c, *store);
    ADD_FAILURE() << "no error";
  } catch (const ERegistryException& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for 'SendURL'");
  }
  EXPECT_EQ(Slurp(file), "# mine\nSendURL = \"old\"\n");

  fs::remove_all(blocker);
  SaveConfig(c, *store);
  TConfig back;
  LoadConfig(back, *store);
  EXPECT_EQ(back, c);
}

// SIGKILL at random moments of many saves: the file is always complete (all six
// values of one save, old or new), and the next save leaves no temporary file.
TEST_F(StoreTest, AKilledSaveLeavesTheOldFileOrTheNew) {
  fs::create_directories(file.parent_path());
  keeper->available = false;
  auto config = [](int n) {
    std::u16string v = u"v" + std::u16string(1, char16_t(u'0' + n % 10));
    return TConfig{u"http://h/" + v, v, u"", v, v, u""};
  };
  SaveConfig(config(0), *store);
  std::mt19937 random(12345);
  int killed_midway = 0;
  for (int round = 0; round < 60; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int n = 1;; ++n) {
        try {
          SaveConfig(config(n), *store);
        } catch (...) {
          _exit(3);
        }
      }
    }
    timespec pause{0, long(std::uniform_int_distribution<int>(0, 3'000'000)(random))};
    nanosleep(&pause, nullptr);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself";

    TConfig back;
    LoadConfig(back, *store);
    bool complete = false;
    for (int n = 0; n < 10 && !complete; ++n) complete = back == config(n);
    ASSERT_TRUE(complete) << "round " << round << ":\n" << Slurp(file);
    if (fs::exists(file.parent_path() / ".Kadrix.conf.new")) ++killed_midway;
  }
  RecordProperty("killed_while_writing", killed_midway);

  SaveConfig(config(7), *store);
  for (auto& e : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(e.path().filename(), "Kadrix.conf");
  SaveConfig(config(7), *store);  // unchanged: no write, and still nothing else there
  for (auto& e : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(e.path().filename(), "Kadrix.conf");
}

TEST(SecretServiceMissing, FailsWithoutHanging) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kadrix-bus", 1);
  auto keeper = MakeSecretServiceKeeper();
  EXPECT_FALSE(keeper->Store(u"SendPwd", u"x"));
  EXPECT_FALSE(keeper->Lookup(u"SendPwd"));
}

// Whether the process has mapped a file whose path contains `part`.
bool Mapped(const std::string& part) {
  return Slurp("/proc/self/maps").find(part) != std::string::npos;
}

TEST(SecretServiceMissing, NoSessionBusMeansNoKeyringAndNothingStarted) {
  char tmpl[] = "/tmp/kadrix-nobus-XXXXXX";
  fs::path runtime = mkdtemp(tmpl);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);  // and no bus socket in it
  auto keeper = MakeSecretServiceKeeper();
  EXPECT_FALSE(keeper->Store(u"SendPwd", u"x"));
  EXPECT_FALSE(keeper->Lookup(u"SendPwd"));
  // Neither libsecret nor GLib was loaded, so nothing could start a bus or a daemon.
  EXPECT_FALSE(Mapped("kadrix-secret.so"));
  EXPECT_FALSE(Mapped("libglib"));
  EXPECT_EQ(getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  setenv("DBUS_SESSION_BUS_ADDRESS", "autolaunch:", 1);  // asks for a launch: refused
  EXPECT_FALSE(MakeSecretServiceKeeper()->Store(u"SendPwd", u"x"));
  EXPECT_FALSE(Mapped("kadrix-secret.so"));
  fs::remove_all(runtime);
}

TEST(SecretServiceMissing, ModuleIsLoadedOnlyWhenAPasswordIsNeeded) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kadrix-bus", 1);
  auto keeper = MakeSecretServiceKeeper();
  EXPECT_FALSE(Mapped("kadrix-secret.so"));
  EXPECT_FALSE(Mapped("libsecret"));
  EXPECT_FALSE(keeper->Lookup(u"SendPwd"));
  EXPECT_TRUE(Mapped("kadrix-secret.so"));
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
