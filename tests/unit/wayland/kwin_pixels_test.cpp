// KWin's raw screenshot rows into packed 0xFFRRGGBB pixels: the formats it hands out,
// padded rows, and descriptions that do not fit what came.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/wayland/kwin_screenshot.h"

namespace kadrix::wayland {
namespace {

// A picture of `rows` of bytes, each row `stride` bytes, as KWin writes it into the pipe.
KWinPicture Raw(const std::vector<std::vector<unsigned char>>& rows, size_t stride) {
  KWinPicture p;
  p.Pixels.assign((stride * rows.size() + 3) / 4, 0xDEADBEEFu);
  auto* bytes = reinterpret_cast<unsigned char*>(p.Pixels.data());
  for (size_t y = 0; y < rows.size(); ++y) std::memcpy(bytes + y * stride, rows[y].data(), rows[y].size());
  return p;
}

TEST(UnpackKWinPixels, FormatsAndPaddedRows) {
  // Two rows of two pixels: red, green / blue, grey; each row padded to 12 bytes.
  struct Case {
    uint32_t Format;
    std::vector<std::vector<unsigned char>> Rows;
  };
  const Case cases[] = {
      // ARGB32 kinds: the native word 0xAARRGGBB, little-endian bytes B, G, R, A
      // (alpha 0 too: the screen has no transparency).
      {4, {{0, 0, 255, 255, 0, 255, 0, 255}, {255, 0, 0, 255, 0x80, 0x80, 0x80, 0}}},
      {5, {{0, 0, 255, 255, 0, 255, 0, 255}, {255, 0, 0, 255, 0x80, 0x80, 0x80, 255}}},
      {6, {{0, 0, 255, 255, 0, 255, 0, 255}, {255, 0, 0, 255, 0x80, 0x80, 0x80, 255}}},
      // RGBA8888 kinds: bytes R, G, B, A.
      {16, {{255, 0, 0, 0, 0, 255, 0, 0}, {0, 0, 255, 0, 0x80, 0x80, 0x80, 0}}},
      {17, {{255, 0, 0, 255, 0, 255, 0, 255}, {0, 0, 255, 255, 0x80, 0x80, 0x80, 255}}},
      {18, {{255, 0, 0, 255, 0, 255, 0, 255}, {0, 0, 255, 255, 0x80, 0x80, 0x80, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Format);
    KWinPicture p = Raw(c.Rows, 12);
    std::string why;
    ASSERT_TRUE(UnpackKWinPixels(c.Format, 2, 2, 12, 24, p, why)) << why;
    EXPECT_EQ(p.Width, 2);
    EXPECT_EQ(p.Height, 2);
    EXPECT_EQ(p.Pixels, (std::vector<uint32_t>{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF808080u}));
  }
  // The last row may end without its padding.
  KWinPicture p = Raw(cases[1].Rows, 12);
  std::string why;
  EXPECT_TRUE(UnpackKWinPixels(5, 2, 2, 12, 20, p, why)) << why;
}

TEST(UnpackKWinPixels, RefusesWhatDoesNotFit) {
  struct Case {
    const char* What;
    uint32_t Format, Width, Height, Stride;
    size_t Received;
  };
  const Case cases[] = {
      {"16-bit format", 7, 2, 2, 8, 16},
      {"unknown format", 999, 2, 2, 8, 16},
      {"stride shorter than a row", 5, 2, 2, 4, 16},
      {"stride not whole pixels", 5, 2, 2, 10, 20},
      {"no width", 5, 0, 2, 8, 16},
      {"no height", 5, 2, 0, 8, 16},
      {"fewer bytes than the rows", 5, 2, 2, 8, 15},
      {"larger than any desktop", 5, 70000, 1, 280000, 280000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    KWinPicture p;
    p.Pixels.assign(c.Received / 4 + 1, 0);
    std::string why;
    EXPECT_FALSE(UnpackKWinPixels(c.Format, c.Width, c.Height, c.Stride, c.Received, p, why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(p.Width, 0);
  }
}

TEST(IsKdeSession, NamesInTheList) {
  EXPECT_TRUE(IsKdeSession("KDE"));
  EXPECT_TRUE(IsKdeSession("ubuntu:KDE"));
  EXPECT_TRUE(IsKdeSession("kde"));
  EXPECT_FALSE(IsKdeSession(nullptr));
  EXPECT_FALSE(IsKdeSession(""));
  EXPECT_FALSE(IsKdeSession("GNOME"));
  EXPECT_FALSE(IsKdeSession("KDEX:sway"));
  EXPECT_FALSE(IsKdeSession("ubuntu:GNOME"));
}

}  // namespace
}  // namespace kadrix::wayland
