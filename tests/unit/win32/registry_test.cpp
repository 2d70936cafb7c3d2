// The registry store under Wine, through the settings rules that use it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "config/store.h"

namespace kadrix {
namespace {

constexpr wchar_t kKey[] = L"Software\\Brenmoor\\Kadrix";

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kKey); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kKey); }

  static void Put(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static void PutText(const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
    Put(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
  }
  // Type and raw data of a value; type 0 when it is missing.
  static std::pair<DWORD, std::vector<uint8_t>> Get(const wchar_t* name) {
    DWORD type = 0, size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr,
                     &size) != ERROR_SUCCESS)
      return {0, {}};
    std::vector<uint8_t> data(size);
    RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(),
                 &size);
    data.resize(size);
    return {type, data};
  }

  std::unique_ptr<SettingsStore> store = MakeSystemSettingsStore();
};

TEST_F(RegistryTest, FirstRunWritesSixValuesAndPasswordsComeBackProtected) {
  TConfig config;
  LoadConfig(config, *store);
  EXPECT_EQ(config.SendURL, kDefaultSendURL);
  EXPECT_EQ(config.ProxyServer, u"auto");
  SaveConfig(config, *store);

  EXPECT_EQ(Get(L"SendURL"), std::make_pair(DWORD{REG_SZ}, EncodeTextValue(kDefaultSendURL)));
  EXPECT_EQ(Get(L"SendLogin"), std::make_pair(DWORD{REG_SZ}, EncodeTextValue(u"")));
  EXPECT_EQ(Get(L"ProxyServer"), std::make_pair(DWORD{REG_SZ}, EncodeTextValue(u"auto")));
  EXPECT_EQ(Get(L"ProxyLogin"), std::make_pair(DWORD{REG_SZ}, EncodeTextValue(u"")));
  EXPECT_EQ(Get(L"SendPwd").first, DWORD{REG_BINARY});
  EXPECT_EQ(Get(L"ProxyPwd").first, DWORD{REG_BINARY});

  // A plain-text password and a Cyrillic login are read, and written back: the
  // password protected, never in the clear.
  PutText(L"SendPwd", L"s3cr\u0451t");
  PutText(L"SendLogin", L"\u041f\u0451\u0442\u0440");
  LoadConfig(config, *store);
  EXPECT_EQ(config.SendPwd, u"s3crёt");
  EXPECT_EQ(config.SendLogin, u"Пётр");
  SaveConfig(config, *store);
  auto [type, data] = Get(L"SendPwd");
  EXPECT_EQ(type, DWORD{REG_BINARY});
  const std::vector<uint8_t> plain = EncodeTextValue(u"s3crёt");
  EXPECT_EQ(std::search(data.begin(), data.end(), plain.begin(), plain.end() - 2), data.end());
  TConfig again;
  LoadConfig(again, *store);
  EXPECT_EQ(again.SendPwd, u"s3crёt");
  EXPECT_EQ(again.ProxyPwd, u"");
}

TEST_F(RegistryTest, TextsAreTakenAsStored) {
  PutText(L"SendURL", L"http://%HOST%/sshots/load.php", REG_EXPAND_SZ);
  Put(L"ProxyServer", REG_SZ, L"proxy:3128\0junk", 2 * 15);  // NUL inside
  PutText(L"ProxyLogin", L"");                                // empty: default stays
  TConfig config;
  LoadConfig(config, *store);
  EXPECT_EQ(config.SendURL, u"http://%HOST%/sshots/load.php");
  EXPECT_EQ(config.ProxyServer, u"proxy:3128");
  SaveConfig(config, *store);
  EXPECT_EQ(Get(L"ProxyServer"), std::make_pair(DWORD{REG_SZ}, EncodeTextValue(u"proxy:3128")));
  EXPECT_EQ(Get(L"SendURL").first, DWORD{REG_SZ});
}

TEST_F(RegistryTest, WrongTypesAndDamagedPasswords) {
  PutText(L"SendURL", L"http://127.0.0.1/sshots/load.php");
  const uint8_t damaged[] = {1, 2, 3, 4, 5};
  Put(L"SendPwd", REG_BINARY, damaged, sizeof damaged);  // reads as no password
  DWORD number = 3128;
  Put(L"ProxyServer", REG_DWORD, &number, sizeof number);
  TConfig config;
  try {
    LoadConfig(config, *store);
    ADD_FAILURE() << "no error";
  } catch (const ERegistryException& e) {
    EXPECT_STREQ(e.what(), "Invalid data type for 'ProxyServer'");
  }
  EXPECT_EQ(config.SendURL, u"http://127.0.0.1/sshots/load.php");
  EXPECT_EQ(config.SendPwd, u"");
  EXPECT_EQ(config.ProxyServer, u"auto");

  RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
  Put(L"SendLogin", REG_BINARY, damaged, sizeof damaged);  // binary, not a password
  EXPECT_THROW(LoadConfig(config, *store), ERegistryException);
}

}  // namespace
}  // namespace kadrix
