// GetAutoProxy under Wine, with the user's Internet settings written the way WinHTTP
// reads them (DefaultConnectionSettings).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "proxy/proxy.h"

namespace kadrix {
namespace {

constexpr wchar_t kConnections[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// Writes the settings: flags 2 = static proxy, 4 = script, 8 = auto-detection.
void WriteSettings(uint32_t flags, const std::string& proxy, const std::string& bypass,
                   const std::string& script) {
  std::vector<uint8_t> blob;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto text = [&](const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    blob.insert(blob.end(), s.begin(), s.end());
  };
  u32(0x46);
  u32(1);
  u32(flags);
  text(proxy);
  text(bypass);
  text(script);
  blob.resize(blob.size() + 32, 0);
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY, blob.data(),
                           static_cast<DWORD>(blob.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class WinHttpTest : public ::testing::Test {
 protected:
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kConnections); }
  std::unique_ptr<ProxyDiscovery> discovery = MakeSystemProxyDiscovery();
};

TEST_F(WinHttpTest, StaticSettingsAreTheAnswerWithoutADiscovery) {
  // Neither auto-detection nor a script: no discovery is made; the static per-scheme
  // text of the user's settings and its bypass list are the answer.
  WriteSettings(2, "http=127.0.0.1:3128;https=127.0.0.1:3129", "<local>", "");
  std::u16string proxy, bypass, script;
  uint32_t result =
      discovery->GetAutoProxy(u"http://127.0.0.1:1/sshots/load.php", proxy, bypass, script);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(proxy, u"http=127.0.0.1:3128;https=127.0.0.1:3129");
  EXPECT_EQ(bypass, u"<local>");
  EXPECT_EQ(script, u"");
}

TEST_F(WinHttpTest, UnreachableScriptIsAFailureThatKeepsTheCallersTexts) {
  // A script on a closed loopback port: the settings are read (the script's address
  // comes back), the discovery fails, and Proxy stays empty.
  WriteSettings(4, "", "", "http://127.0.0.1:9/proxy.pac");
  std::u16string proxy, bypass, script;
  uint32_t result =
      discovery->GetAutoProxy(u"http://127.0.0.1:1/sshots/load.php", proxy, bypass, script);
  EXPECT_NE(result, 0u);
  EXPECT_EQ(proxy, u"");
  EXPECT_EQ(script, u"http://127.0.0.1:9/proxy.pac");
}

}  // namespace
}  // namespace kadrix
