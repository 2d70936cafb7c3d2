// The check that --upload makes before sending agrees with the endpoint: every case is
// posted to load.php under php -S, which stores exactly those that the check passes.
#include <gtest/gtest.h>

#include "http/client.h"
#include "platform/socket.h"
#include "png/png_check.h"
#include "platform/text.h"
#include "servers.h"
#include "unit/png/png_cases.h"

namespace kadrix {
namespace {

using testing::PhpServer;

TEST(PngCheckAndEndpoint, TheEndpointStoresExactlyWhatTheCheckPasses) {
  SKIP_IF_MISSING(PhpServer);
  PhpServer php;
  const std::u16string url = Utf8ToUtf16(php.Url("/sshots/load.php"));
  std::unique_ptr<Network> network = MakeSystemNetwork(30);
  for (const png_cases::Case& c : png_cases::AllCases()) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(CheckPng(c.Png).Whole, c.Whole);
    http::HttpClient client(*network);
    const http::Reply reply = client.Post(url, http::MakeScreenshotForm(c.Png));
    if (c.Whole) {
      EXPECT_EQ(reply.StatusCode, 200) << reply.StatusLine;
    } else {
      EXPECT_GE(reply.StatusCode, 400) << reply.StatusLine;
      EXPECT_LT(reply.StatusCode, 500) << reply.StatusLine;
    }
  }
}

}  // namespace
}  // namespace kadrix
