/*
 * Pins the multipart form around a screenshot byte for byte with a fixed boundary, then checks the
 * shape of the boundary generated when none is passed.
 */
#include <gtest/gtest.h>

#include <regex>

#include "http/client.h"

namespace kadrix::http {
namespace {

TEST(ScreenshotForm, BytesAroundThePicture) {
  const std::vector<uint8_t> png = {1, 2, 3};
  const RequestBody body = MakeScreenshotForm(png, "--------121409153012345");
  EXPECT_EQ(body.ContentType, "multipart/form-data; boundary=--------121409153012345");
  EXPECT_EQ(body.Head,
            "----------121409153012345\r\n"
            "Content-Disposition: form-data; name=\"pic\"; filename=\"sshot.png\"\r\n"
            "Content-Type: image/png\r\n"
            "\r\n");
  EXPECT_EQ(body.Head.size(), 27u + 66u + 25u + 2u);
  EXPECT_EQ(body.Tail, "\r\n----------121409153012345--\r\n");
  EXPECT_EQ(body.Tail.size(), 2u + 29u);
  // Content points at the caller's bytes, not a copy, so the picture must outlive the body.
  EXPECT_EQ(body.Content.data(), png.data());
  // Head's 120 bytes and Tail's 31 give the 151; three picture bytes make 154.
  EXPECT_EQ(body.Size(), 151u + png.size());
}

TEST(ScreenshotForm, BoundaryFromTheLocalTime) {
  const std::vector<uint8_t> png(1);
  const std::string type = MakeScreenshotForm(png).ContentType;
  std::smatch m;
  // The match holds iterators into type, so type must be a named string that outlives m.
  ASSERT_TRUE(std::regex_match(type, m, std::regex("multipart/form-data; boundary=(--------(\\d\\d)(\\d\\d)\\d{11})")))
      << type;
  EXPECT_EQ(m[1].length(), 23);
  int month = std::stoi(m[2]), day = std::stoi(m[3]);
  EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31) << type;
}

}  // namespace
}  // namespace kadrix::http
