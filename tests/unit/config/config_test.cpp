// The settings rules, through the in-memory store.
#include "config/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fakes/fake_store.h"

namespace kadrix {
namespace {

using fakes::FakeSettingsStore;
using Bytes = std::vector<uint8_t>;

TConfig Defaults() {
  TConfig c;
  SetDefaultConfig(c);
  return c;
}

// Turns the outcome of a call into text, so that a missing exception shows up as a plain mismatch
// with "<no error>". Only ERegistryException is caught; any other type goes on to the test
// framework and fails the test.
std::string What(const std::function<void()>& f) {
  try {
    f();
  } catch (const ERegistryException& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(SetDefaultConfig, SetsEveryField) {
  // Six different non-default values go in, so a field that SetDefaultConfig forgot would keep its
  // letter and show.
  TConfig c{u"a", u"b", u"c", u"d", u"e", u"f"};
  SetDefaultConfig(c);
  EXPECT_EQ(c, (TConfig{u"http://localhost/sshots/load.php", u"", u"", u"auto", u"", u""}));
}

// One stored key and what LoadConfig makes of it.
struct LoadCase {
  const char* Name;
  std::function<void(FakeSettingsStore&)> Setup;
  std::function<void(TConfig&)> Expect;  // changes applied to the defaults
};

class LoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadTest, ReadsAsExpected) {
  FakeSettingsStore store;
  GetParam().Setup(store);
  // The config starts full of junk because LoadConfig has to set each field itself, even when
  // there is no key to read. In the NoKey case the result must still be the plain defaults.
  TConfig c{u"junk", u"junk", u"junk", u"junk", u"junk", u"junk"};
  LoadConfig(c, store);
  TConfig want = Defaults();
  GetParam().Expect(want);
  EXPECT_EQ(c, want);
  EXPECT_EQ(store.OpenKeys, 0);
}

// Each row stores something unusual and states only how the result differs from the defaults, so
// an empty Expect means the stored value had no effect. None of these rows may throw; values that
// stop the load are in kLoadErrorCases.
const LoadCase kLoadCases[] = {
    {"NoKey", [](FakeSettingsStore&) {}, [](TConfig&) {}},
    {"KeyNotOpenableWithFullAccess",
     [](FakeSettingsStore& s) {
       s.SetText(u"SendURL", u"http://127.0.0.1/x");
       // The value exists, but a key that can't be opened is treated like a missing one: defaults
       // and no error.
       s.FailOpenExisting = true;
     },
     [](TConfig&) {}},
    {"AllSix",
     [](FakeSettingsStore& s) {
       s.SetText(u"SendURL", u"https://pics.example/up.php");
       s.SetText(u"SendLogin", u"ivan");
       s.SetPassword(u"SendPwd", u"пароль1");
       s.SetText(u"ProxyServer", u"proxy:3128");
       s.SetText(u"ProxyLogin", u"пётр");
       s.SetPassword(u"ProxyPwd", u"p2");
     },
     [](TConfig& c) {
       c = {u"https://pics.example/up.php", u"ivan", u"пароль1", u"proxy:3128", u"пётр", u"p2"};
     }},
    {"EmptyValuesKeepDefaults",
     [](FakeSettingsStore& s) {
       s.SetText(u"SendURL", u"");
       s.SetText(u"ProxyServer", u"");
       s.SetRaw(u"SendLogin", ValueType::Text, {});
     },
     [](TConfig&) {}},
    {"ExpandTextTakenAsStored",
     [](FakeSettingsStore& s) {
       // The percent names must come through unchanged; the expandable type is read like ordinary
       // text.
       s.SetText(u"SendURL", u"http://%COMPUTERNAME%/%PATH%", ValueType::ExpandText);
     },
     [](TConfig& c) { c.SendURL = u"http://%COMPUTERNAME%/%PATH%"; }},
    {"NulInsideEndsText",
     [](FakeSettingsStore& s) { s.SetText(u"SendLogin", std::u16string(u"ab\0cd", 5)); },
     [](TConfig& c) { c.SendLogin = u"ab"; }},
    {"LeadingNulIsEmpty",
     [](FakeSettingsStore& s) { s.SetText(u"ProxyServer", std::u16string(u"\0x", 2)); },
     [](TConfig&) {}},
    {"OddByteDroppedAndNoTerminatorNeeded",
     [](FakeSettingsStore& s) {
       // Five bytes hold two whole UTF-16 units, "a" and "b"; the fifth is half a unit and is left
       // out.
       s.SetRaw(u"SendLogin", ValueType::Text, {'a', 0, 'b', 0, 'c'});
     },
     [](TConfig& c) { c.SendLogin = u"ab"; }},
    {"SingleByteTextIsEmpty",
     [](FakeSettingsStore& s) { s.SetRaw(u"ProxyServer", ValueType::Text, {'x'}); },
     [](TConfig&) {}},
    {"PlainTextPasswordsAccepted",
     [](FakeSettingsStore& s) {
       // Passwords may be stored as text as well as in protected form, and are then taken as they
       // stand. SaveConfig turns them into protected values later.
       s.SetText(u"SendPwd", u"plain");
       s.SetText(u"ProxyPwd", u"also", ValueType::ExpandText);
     },
     [](TConfig& c) {
       c.SendPwd = u"plain";
       c.ProxyPwd = u"also";
     }},
    {"AnotherUsersOrDamagedPasswordReadsEmpty",
     [](FakeSettingsStore& s) {
       s.SetPassword(u"SendPwd", u"theirs", "someone-else");
       Bytes damaged = FakeSettingsStore::Protect(u"mine", s.User);
       // Flipping one bit is enough to make the protected data unreadable. Like data protected for
       // a different user, it gives an empty password and no error, and ProxyLogin, which comes
       // between the two passwords, is still read.
       damaged.back() ^= 0x40;
       s.SetRaw(u"ProxyPwd", ValueType::Protected, damaged);
       s.SetText(u"ProxyLogin", u"after");
     },
     [](TConfig& c) { c.ProxyLogin = u"after"; }},
    {"MissingOrUnqueryableValuesKeepDefaults",
     [](FakeSettingsStore& s) {
       s.SetText(u"SendURL", u"http://hidden/");
       // A value whose query fails is treated as absent, so the default stays and the load goes
       // on. A failure while reading the data is different and throws.
       s.FailQuery.insert(u"SendURL");
       s.SetText(u"ProxyLogin", u"seen");
     },
     [](TConfig& c) { c.ProxyLogin = u"seen"; }},
    {"ZeroSizedValueOfAnyKindIsEmpty",
     [](FakeSettingsStore& s) {
       // The size is looked at before the type. Four bytes of the same type under this name are an
       // error in the next table, but zero bytes count as empty, so the default stays.
       s.SetRaw(u"ProxyServer", ValueType::Other, {});
       s.SetRaw(u"SendLogin", ValueType::Protected, {});
     },
     [](TConfig&) {}},
};

// The row's name becomes part of the test name, so it must be unique within the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Config, LoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(LoadConfig, ReadsValuesInOrderAndClosesKey) {
  FakeSettingsStore store;
  store.SetText(u"SendURL", u"http://h/");
  TConfig c;
  LoadConfig(c, store);
  // Only SendURL is stored, so it alone has a read entry; the other five stop at the query. The
  // fixed order also decides which fields are already filled when a load fails halfway.
  EXPECT_EQ(store.Log,
            (std::vector<std::string>{"open", "query:SendURL", "read:SendURL", "query:SendLogin",
                                      "query:SendPwd", "query:ProxyServer", "query:ProxyLogin",
                                      "query:ProxyPwd", "close"}));
}

// A value LoadConfig refuses: the error names it, the fields before it are read and
// the rest keep their defaults.
struct LoadErrorCase {
  const char* Name;
  std::function<void(FakeSettingsStore&)> Break;
  const char* Error;
  int FieldsRead;  // how many of the six stored texts were taken before the error
};

class LoadErrorTest : public ::testing::TestWithParam<LoadErrorCase> {};

TEST_P(LoadErrorTest, StopsAtTheFaultyValue) {
  FakeSettingsStore store;
  const TConfig stored{u"http://s/", u"login", u"pwd", u"p:1", u"plogin", u"ppwd"};
  store.SetText(u"SendURL", stored.SendURL);
  store.SetText(u"SendLogin", stored.SendLogin);
  store.SetPassword(u"SendPwd", stored.SendPwd);
  store.SetText(u"ProxyServer", stored.ProxyServer);
  store.SetText(u"ProxyLogin", stored.ProxyLogin);
  store.SetPassword(u"ProxyPwd", stored.ProxyPwd);
  // Applied last, on top of a complete store, so exactly one value is faulty and the five others
  // could be read.
  GetParam().Break(store);

  TConfig c;
  EXPECT_EQ(What([&] { LoadConfig(c, store); }), GetParam().Error);

  TConfig want = Defaults();
  // Pointers to the members in the order in which LoadConfig reads them. The first FieldsRead of
  // them are expected from the store, the others from the defaults. With 3, for DwordProxyServer,
  // the URL, login and password are taken, while the proxy stays "auto".
  std::u16string TConfig::*fields[] = {&TConfig::SendURL,    &TConfig::SendLogin,
                                       &TConfig::SendPwd,    &TConfig::ProxyServer,
                                       &TConfig::ProxyLogin, &TConfig::ProxyPwd};
  for (int i = 0; i < GetParam().FieldsRead; ++i) want.*fields[i] = stored.*fields[i];
  EXPECT_EQ(c, want);
  // The key has to be closed on the way out of the exception too.
  EXPECT_EQ(store.OpenKeys, 0);
}

const LoadErrorCase kLoadErrorCases[] = {
    {"DwordProxyServer",
     [](FakeSettingsStore& s) {
       s.SetRaw(u"ProxyServer", ValueType::Other, {1, 0, 0, 0});
     },
     "Invalid data type for 'ProxyServer'", 3},
    {"BinaryUnderTextName",
     [](FakeSettingsStore& s) {
       // The data could be unprotected by this user, but a protected value is accepted only under
       // the two password names.
       s.SetRaw(u"SendURL", ValueType::Protected, FakeSettingsStore::Protect(u"x", s.User));
     },
     "Invalid data type for 'SendURL'", 0},
    {"MultiStringPassword",
     [](FakeSettingsStore& s) {
       s.SetRaw(u"ProxyPwd", ValueType::Other, {'a', 0, 0, 0, 0, 0});
     },
     "Invalid data type for 'ProxyPwd'", 5},
    {"UnreadableData", [](FakeSettingsStore& s) { s.FailRead.insert(u"SendPwd"); },
     "Failed to get data for 'SendPwd'", 2},
};

INSTANTIATE_TEST_SUITE_P(Config, LoadErrorTest, ::testing::ValuesIn(kLoadErrorCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(SaveConfig, FirstRunLeavesCompleteKeyOfDefaults) {
  FakeSettingsStore store;
  TConfig c;
  // Loading from a store without a key fills c with the defaults, and the save then creates the
  // key from them, as on a first start.
  LoadConfig(c, store);
  SaveConfig(c, store);

  ASSERT_TRUE(store.KeyExists);
  EXPECT_EQ(store.Values.size(), 6u);
  EXPECT_EQ(store.Find(u"SendURL")->Data,
            FakeSettingsStore::EncodeText(u"http://localhost/sshots/load.php"));
  EXPECT_EQ(store.TextOf(u"ProxyServer"), u"auto");
  for (auto name : {u"SendLogin", u"ProxyLogin"}) {
    EXPECT_EQ(store.Find(name)->Type, ValueType::Text);
    EXPECT_EQ(store.Find(name)->Data, (Bytes{0, 0}));  // the NUL alone
  }
  // An empty password is protected like any other, so the stored type does not depend on the text.
  for (auto name : {u"SendPwd", u"ProxyPwd"}) {
    EXPECT_EQ(store.Find(name)->Type, ValueType::Protected);
    EXPECT_EQ(store.PasswordOf(name), u"");
  }
  // The "open" belongs to LoadConfig and has no "close" of its own, since there was no key to
  // open. SaveConfig then writes the six values and commits once, after the last write and before
  // closing.
  EXPECT_EQ(store.Log,
            (std::vector<std::string>{"open", "create", "write:SendURL", "write:SendLogin",
                                      "write:SendPwd", "write:ProxyServer", "write:ProxyLogin",
                                      "write:ProxyPwd", "commit", "close"}));
  EXPECT_EQ(store.OpenKeys, 0);
}

TEST(SaveConfig, RoundTripsAndProtectsPasswords) {
  FakeSettingsStore store;
  // Covers Cyrillic text, an empty proxy and a character outside the basic plane, which takes two
  // UTF-16 units.
  const TConfig c{u"http://127.0.0.1:8/up", u"логин", u"секрет-1", u"", u"pl",
                  u"p\u00e9\U0001F600"};
  SaveConfig(c, store);
  SaveConfig(c, store);  // a second save writes the same values again

  for (auto name : {u"SendPwd", u"ProxyPwd"}) {
    const Bytes& data = store.Find(name)->Data;
    EXPECT_EQ(store.Find(name)->Type, ValueType::Protected);
    // The cast to a string view matters: name is a bare pointer, and without it the comparison
    // would be between addresses instead of texts.
    const std::u16string& pwd = name == std::u16string_view(u"SendPwd") ? c.SendPwd : c.ProxyPwd;
    const Bytes plain = FakeSettingsStore::EncodeText(pwd);
    // The last two bytes of plain are the terminating NUL. They are left out so that the search
    // finds the password's own bytes even where no terminator follows them.
    EXPECT_EQ(std::search(data.begin(), data.end(), plain.begin(), plain.end() - 2), data.end())
        << "password stored in the clear";
  }
  EXPECT_EQ(store.TextOf(u"ProxyServer"), u"");

  TConfig back;
  LoadConfig(back, store);
  TConfig want = c;
  want.ProxyServer = u"auto";  // a stored empty text means the default
  EXPECT_EQ(back, want);
}

// A load followed by a save is what moves a password kept as readable text into protected form;
// neither step does it alone.
TEST(SaveConfig, PlainTextPasswordComesBackProtected) {
  FakeSettingsStore store;
  store.SetText(u"SendPwd", u"hunter2");
  TConfig c;
  LoadConfig(c, store);
  SaveConfig(c, store);
  EXPECT_EQ(store.Find(u"SendPwd")->Type, ValueType::Protected);
  EXPECT_EQ(store.PasswordOf(u"SendPwd"), u"hunter2");
}

TEST(SaveConfig, ReplacesValueOfAnyType) {
  FakeSettingsStore store;
  store.SetRaw(u"ProxyServer", ValueType::Other, {7, 0, 0, 0});
  store.SetText(u"SendPwd", u"old");
  // Saves without loading first, because LoadConfig would throw on a ProxyServer of this type.
  // SaveConfig doesn't look at what is stored before it overwrites it.
  SaveConfig(Defaults(), store);
  EXPECT_EQ(store.TextOf(u"ProxyServer"), u"auto");
  EXPECT_EQ(store.Find(u"SendPwd")->Type, ValueType::Protected);
}

TEST(SaveConfig, KeyThatCannotBeCreatedWritesNothingSilently) {
  FakeSettingsStore store;
  store.FailCreate = true;
  // SaveConfig stays silent when it gets no key, unlike the settings window's model, which returns
  // a message in the same situation. Once the key is open, failed writes and a failed commit do
  // throw.
  EXPECT_NO_THROW(SaveConfig(Defaults(), store));
  EXPECT_FALSE(store.KeyExists);
  EXPECT_TRUE(store.Values.empty());
}

TEST(SaveConfig, ReadOnlyKeyIsNeitherReadNorWritten) {
  FakeSettingsStore store;
  store.SetText(u"SendURL", u"http://readable/");
  store.FailOpenExisting = true;
  store.FailCreate = true;
  const auto before = store.Values;
  TConfig c;
  LoadConfig(c, store);
  EXPECT_EQ(c, Defaults());
  SaveConfig(c, store);
  EXPECT_EQ(store.Values, before);
}

TEST(SaveConfig, FailedWriteStopsThere) {
  FakeSettingsStore store;
  store.SetText(u"ProxyLogin", u"kept");
  // ProxyServer is the fourth of the six, so three writes come before the failure and two must not
  // happen after it. The earlier ones stay in the store, and the old ProxyLogin is still "kept".
  store.FailWrite.insert(u"ProxyServer");
  const TConfig c{u"http://n/", u"l", u"p", u"s:1", u"new", u"pp"};
  EXPECT_EQ(What([&] { SaveConfig(c, store); }), "Failed to set data for 'ProxyServer'");
  EXPECT_EQ(store.TextOf(u"SendURL"), u"http://n/");
  EXPECT_EQ(store.TextOf(u"SendLogin"), u"l");
  EXPECT_EQ(store.PasswordOf(u"SendPwd"), u"p");
  EXPECT_EQ(store.Find(u"ProxyServer"), nullptr);
  EXPECT_EQ(store.TextOf(u"ProxyLogin"), u"kept");
  EXPECT_EQ(store.Find(u"ProxyPwd"), nullptr);
  EXPECT_EQ(store.OpenKeys, 0);
  EXPECT_EQ(std::count(store.Log.begin(), store.Log.end(), "commit"), 0);  // never after a failure
}

TEST(SaveConfig, FailedCommitNamesTheFirstValue) {
  FakeSettingsStore store;
  // Each write succeeds and only the final commit fails, so no single value is to blame. The error
  // uses the first name, SendURL, and the key is still closed.
  store.FailCommit = true;
  EXPECT_EQ(What([&] { SaveConfig(Defaults(), store); }), "Failed to set data for 'SendURL'");
  EXPECT_EQ(store.Log.back(), "close");
  EXPECT_EQ(store.OpenKeys, 0);
}

}  // namespace
}  // namespace kadrix
