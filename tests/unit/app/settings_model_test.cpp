// The settings window's model over the in-memory store: what the window shows, and
// that a save writes exactly what the user changed, checked, with passwords protected.
#include "app/settings_model.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "fakes/fake_store.h"

namespace kadrix {
namespace {

using fakes::FakeSettingsStore;

// The baseline for most of these tests: four plain texts and two protected passwords. The proxy
// address is a single stored value, "proxy.lan:3128", which the model shows as separate mode, host
// and port fields. The store is returned by value, so a test can damage or change its copy without
// touching another's.
FakeSettingsStore Stored() {
  FakeSettingsStore store;
  store.SetText(u"SendURL", u"http://shots.example.org/sshots/load.php");
  store.SetText(u"SendLogin", u"anna");
  store.SetPassword(u"SendPwd", u"secret");
  store.SetText(u"ProxyServer", u"proxy.lan:3128");
  store.SetText(u"ProxyLogin", u"pl");
  store.SetPassword(u"ProxyPwd", u"pp");
  return store;
}

TEST(StoreSettingsModel, LoadShowsValuesButNeverPasswords) {
  FakeSettingsStore store = Stored();
  const SettingsFields f = StoreSettingsModel(store).Load();
  EXPECT_EQ(f[kFieldSendURL].Text, u"http://shots.example.org/sshots/load.php");
  EXPECT_EQ(f[kFieldSendLogin].Text, u"anna");
  EXPECT_EQ(f[kFieldSendPwd].Text, u"");
  // Kept is how the window learns that a password is stored while Text stays empty. With an empty
  // store the same flag is false, as the next test checks.
  EXPECT_TRUE(f[kFieldSendPwd].Kept);
  // One stored text fans out into three fields here: "proxy.lan:3128" gives mode "manual", host
  // "proxy.lan" and port "3128".
  EXPECT_EQ(f[kFieldProxyMode].Text, u"manual");
  EXPECT_EQ(f[kFieldProxyHost].Text, u"proxy.lan");
  EXPECT_EQ(f[kFieldProxyPort].Text, u"3128");
  EXPECT_EQ(f[kFieldProxyLogin].Text, u"pl");
  EXPECT_EQ(f[kFieldProxyPwd].Text, u"");
  EXPECT_TRUE(f[kFieldProxyPwd].Kept);
  for (const SettingsFieldState& s : f) EXPECT_EQ(s.Error, u"");
  // OpenKeys back at zero shows that Load released the key it opened.
  EXPECT_EQ(store.OpenKeys, 0);
}

// Maps each stored ProxyServer text to the mode the window shows. The match on "auto" is
// case-sensitive, so "AUTO" is taken as neither automatic nor an address and shows as "none", just
// like "direct". An empty text counts as "auto", and "h:1", with a host and a port, is "manual".
TEST(StoreSettingsModel, ProxyModes) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"", u"auto"},       {u"auto", u"auto"}, {u"none", u"none"},
      {u"direct", u"none"}, {u"AUTO", u"none"}, {u"h:1", u"manual"}};
  for (const auto& [stored, mode] : cases) {
    FakeSettingsStore store;
    store.SetText(u"ProxyServer", stored);
    EXPECT_EQ(StoreSettingsModel(store).Load()[kFieldProxyMode].Text, mode);
  }
  // Nothing is stored at all here, so the fields come from the defaults and no password is marked
  // as kept.
  FakeSettingsStore empty;
  const SettingsFields f = StoreSettingsModel(empty).Load();
  EXPECT_EQ(f[kFieldSendURL].Text, kDefaultSendURL);
  EXPECT_EQ(f[kFieldProxyMode].Text, u"auto");
  EXPECT_FALSE(f[kFieldSendPwd].Kept);
}

// Every damaged value is reported, not just the first, and the others are read.
TEST(StoreSettingsModel, DamagedValuesAreShownAndKeptWhenUntouched) {
  FakeSettingsStore store = Stored();
  // Two kinds of damage are set up: values of a type the settings don't use, and a ProxyLogin
  // whose stored value is intact but whose read fails. They lead to different messages below.
  store.SetRaw(u"SendURL", ValueType::Other, {1, 0, 0, 0});
  store.SetRaw(u"ProxyServer", ValueType::Other, {7});
  store.FailRead.insert(u"ProxyLogin");
  StoreSettingsModel model(store);
  SettingsFields f = model.Load();
  EXPECT_EQ(f[kFieldSendURL].Error, u"Invalid data type for 'SendURL'");
  EXPECT_EQ(f[kFieldSendURL].Text, u"");
  EXPECT_EQ(f[kFieldSendLogin].Text, u"anna");
  // An error in ProxyServer is attached to the mode field, since that one value feeds mode, host
  // and port.
  EXPECT_EQ(f[kFieldProxyMode].Error, u"Invalid data type for 'ProxyServer'");
  EXPECT_EQ(f[kFieldProxyMode].Text, u"");
  EXPECT_EQ(f[kFieldProxyLogin].Error, u"Failed to get data for 'ProxyLogin'");
  EXPECT_TRUE(f[kFieldProxyPwd].Kept);

  // Saving a change elsewhere leaves the damaged values as they are.
  f[kFieldSendLogin].Text = u"boris";
  // Save goes by the Changed flags. The damaged fields now show empty text, but their flags are
  // clear, so that empty text must not be written over the stored bytes.
  f[kFieldSendLogin].Changed = true;
  EXPECT_EQ(model.Save(f), u"");
  EXPECT_EQ(store.TextOf(u"SendLogin"), u"boris");
  EXPECT_EQ(store.Find(u"SendURL")->Type, ValueType::Other);
  EXPECT_EQ(store.Find(u"ProxyServer")->Data, std::vector<uint8_t>{7});
  EXPECT_EQ(store.PasswordOf(u"SendPwd"), u"secret");

  // Changing a damaged value replaces it.
  f = model.Load();
  f[kFieldSendURL].Text = u"https://new.example.org/up.php";
  f[kFieldSendURL].Changed = true;
  // Mode "none" needs no host or port: the whole ProxyServer value becomes the text "none", and
  // its type goes back to text.
  f[kFieldProxyMode].Text = u"none";
  f[kFieldProxyMode].Changed = true;
  EXPECT_EQ(model.Save(f), u"");
  EXPECT_EQ(store.TextOf(u"SendURL"), u"https://new.example.org/up.php");
  EXPECT_EQ(store.TextOf(u"ProxyServer"), u"none");
}

// Runs the same fields through two saves, first with no flag set and then with both passwords
// changed, and finally reads the store back through LoadConfig.
TEST(StoreSettingsModel, SaveWritesOnlyChangesAndProtectsPasswords) {
  FakeSettingsStore store = Stored();
  StoreSettingsModel model(store);
  SettingsFields f = model.Load();
  // Load has already logged its own open and reads. Clearing the log leaves only what Save does,
  // so an empty log proves it did nothing.
  store.Log.clear();
  EXPECT_EQ(model.Save(f), u"");  // nothing changed: the store is not even opened
  EXPECT_TRUE(store.Log.empty());

  f[kFieldSendPwd].Text = u"n3w";
  f[kFieldSendPwd].Changed = true;
  // Empty text with Changed set removes the stored password. Empty text without the flag, which is
  // what Load hands out for a kept password, leaves it alone, so the flag is the only difference
  // between the two.
  f[kFieldProxyPwd].Text = u"";
  f[kFieldProxyPwd].Changed = true;  // dropped
  EXPECT_EQ(model.Save(f), u"");
  EXPECT_EQ(store.Find(u"SendPwd")->Type, ValueType::Protected);
  EXPECT_EQ(store.PasswordOf(u"SendPwd"), u"n3w");
  EXPECT_EQ(store.TextOf(u"ProxyPwd"), u"");
  EXPECT_EQ(store.TextOf(u"SendURL"), u"http://shots.example.org/sshots/load.php");
  EXPECT_EQ(store.TextOf(u"ProxyServer"), u"proxy.lan:3128");

  // Reading through LoadConfig proves that what the model writes is what the configuration loader
  // understands, with the four untouched texts still in place.
  TConfig c;
  LoadConfig(c, store);
  EXPECT_EQ(c, (TConfig{u"http://shots.example.org/sshots/load.php", u"anna", u"n3w",
                        u"proxy.lan:3128", u"pl", u""}));
}

// Each case pairs one candidate value with a valid change to SendLogin. If Save checked values
// while writing them, the login could already be stored when the bad one is found; its final text
// shows whether anything was written.
TEST(StoreSettingsModel, ChecksBeforeWritingAnything) {
  struct Case {
    SettingsField Field;
    std::u16string Text;
    bool Accepted;
  };
  const Case cases[] = {
      {kFieldSendURL, u"http://a/b.php", true},
      {kFieldSendURL, u"HTTPS://example.org:8443/up", true},
      {kFieldSendURL, u"ftp://example.org/up", false},
      {kFieldSendURL, u"example.org/up.php", false},
      {kFieldSendURL, u"http://", false},
      {kFieldSendURL, u"", false},
      {kFieldSendURL, u"http://exa mple.org/", false},
      {kFieldProxyPort, u"8080", true},
      {kFieldProxyPort, u"65535", true},
      {kFieldProxyPort, u"0", false},
      {kFieldProxyPort, u"65536", false},
      {kFieldProxyPort, u"0x50", false},
      {kFieldProxyPort, u"", false},
      {kFieldProxyHost, u"", false},
      {kFieldProxyHost, u"::1", false},
      {kFieldProxyHost, u"10.0.0.1", true},
  };
  for (const Case& c : cases) {
    // Each char16_t is narrowed to char for the trace, which loses nothing because the texts in
    // the table are plain ASCII.
    SCOPED_TRACE(std::string(c.Text.begin(), c.Text.end()));
    FakeSettingsStore store = Stored();
    StoreSettingsModel model(store);
    SettingsFields f = model.Load();
    f[kFieldSendLogin].Text = u"changed";
    f[kFieldSendLogin].Changed = true;
    f[c.Field].Text = c.Text;
    f[c.Field].Changed = true;
    const std::u16string problem = model.Save(f);
    EXPECT_EQ(problem.empty(), c.Accepted);
    // For port "65536", for example, Save returns a message and the login is still "anna"; for
    // "8080" it returns an empty string and the login is "changed".
    EXPECT_EQ(store.TextOf(u"SendLogin"), c.Accepted ? u"changed" : u"anna");
  }
}

TEST(StoreSettingsModel, StoreFailuresAreReported) {
  FakeSettingsStore store = Stored();
  StoreSettingsModel model(store);
  SettingsFields f = model.Load();
  f[kFieldProxyLogin].Text = u"x";
  f[kFieldProxyLogin].Changed = true;
  store.FailWrite.insert(u"ProxyLogin");
  EXPECT_EQ(model.Save(f), u"Failed to set data for 'ProxyLogin'");
  store.FailWrite.clear();
  // The flag in f is still set after the failed save, so saving again tries the same change. This
  // time the key itself can't be opened for writing, yet the message still names the changed value
  // and the old "pl" survives.
  store.FailCreate = true;
  EXPECT_EQ(model.Save(f), u"Failed to set data for 'ProxyLogin'");
  EXPECT_EQ(store.TextOf(u"ProxyLogin"), u"pl");
}

// A store that, like the Linux file without a keyring, answers a password write with
// success and keeps nothing.
class NoKeyringStore : public SettingsStore {
 public:
  // Holds only a reference, so the inner store must outlive this wrapper. Tests inspect the inner
  // store directly to see what really arrived.
  explicit NoKeyringStore(FakeSettingsStore& inner) : inner_(inner) {}
  std::unique_ptr<SettingsKey> OpenExisting() override { return Wrap(inner_.OpenExisting()); }
  std::unique_ptr<SettingsKey> OpenOrCreate() override { return Wrap(inner_.OpenOrCreate()); }

 private:
  class Key : public SettingsKey {
   public:
    explicit Key(std::unique_ptr<SettingsKey> k) : k_(std::move(k)) {}
    std::optional<ValueInfo> QueryValue(std::u16string_view n) override {
      return k_->QueryValue(n);
    }
    bool ReadValue(std::u16string_view n, ValueType& t, std::vector<uint8_t>& d) override {
      return k_->ReadValue(n, t, d);
    }
    bool WriteText(std::u16string_view n, std::u16string_view t) override {
      return k_->WriteText(n, t);
    }
    // Reports success without passing the password on, so the return value alone can't tell a
    // caller that nothing was stored.
    bool WritePassword(std::u16string_view, std::u16string_view) override { return true; }
    std::optional<std::u16string> UnprotectPassword(std::u16string_view n,
                                                    const std::vector<uint8_t>& d) override {
      return k_->UnprotectPassword(n, d);
    }

   private:
    std::unique_ptr<SettingsKey> k_;
  };
  static std::unique_ptr<SettingsKey> Wrap(std::unique_ptr<SettingsKey> k) {
    // A null key must stay null: wrapped in a Key it would look like a store that opened, and the
    // first call through k_ would dereference null.
    return k ? std::make_unique<Key>(std::move(k)) : nullptr;
  }
  FakeSettingsStore& inner_;
};

TEST(StoreSettingsModel, PasswordNotKeptIsNotReportedAsSaved) {
  FakeSettingsStore inner = Stored();
  NoKeyringStore store(inner);
  StoreSettingsModel model(store);
  SettingsFields f = model.Load();
  f[kFieldSendLogin].Text = u"boris";
  f[kFieldSendLogin].Changed = true;
  f[kFieldSendPwd].Text = u"n3w";
  f[kFieldSendPwd].Changed = true;
  // Save has to notice that the password never arrived, although each write reported success. The
  // login is stored all the same, so a failed save here doesn't mean that nothing changed, and the
  // old password stays.
  EXPECT_NE(model.Save(f), u"");
  EXPECT_EQ(inner.TextOf(u"SendLogin"), u"boris");
  EXPECT_EQ(inner.PasswordOf(u"SendPwd"), u"secret");
}

}  // namespace
}  // namespace kadrix
