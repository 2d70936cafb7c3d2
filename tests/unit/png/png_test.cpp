// The PNG writer: chunk layout, the exact zlib stream, and (on the build machine) an
// independent decode by Python's zlib and by pngcheck.
#include "png/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#ifdef KADRIX_CHECK_PNG_SCRIPT
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace kadrix {
namespace {

using Bytes = std::vector<uint8_t>;

struct Chunk {
  std::string Type;
  Bytes Data;
};

uint32_t BE32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The chunks of a PNG; fails the test on a bad signature, length or CRC.
std::vector<Chunk> ParseChunks(const Bytes& png) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<Chunk> chunks;
  EXPECT_TRUE(png.size() >= 8 && std::memcmp(png.data(), kSig, 8) == 0);
  size_t pos = 8;
  while (pos + 12 <= png.size()) {
    const uint32_t len = BE32(&png[pos]);
    if (pos + 12 + len > png.size()) break;
    const uint8_t* type = &png[pos + 4];
    EXPECT_EQ(BE32(type + 4 + len), crc32(0, type, 4 + len)) << "CRC at " << pos;
    chunks.push_back({std::string(type, type + 4), Bytes(type + 4, type + 4 + len)});
    pos += 12 + len;
  }
  EXPECT_EQ(pos, png.size()) << "bytes after the last whole chunk";
  return chunks;
}

// What the pixels look like: R, G, B per pixel.
Bytes ExpectedRgb(const Bitmap& b) {
  Bytes rgb;
  for (int y = 0; y < b.Height; ++y) {
    const uint8_t* row = b.Row(y);
    for (int x = 0; x < b.Width; ++x) {
      if (b.BitsPerPixel >= 24) {
        const uint8_t* p = row + x * (b.BitsPerPixel / 8);
        rgb.insert(rgb.end(), {p[2], p[1], p[0]});
      } else {
        const int bit = x * b.BitsPerPixel;
        const int index =
            (row[bit / 8] >> (8 - b.BitsPerPixel - bit % 8)) & ((1 << b.BitsPerPixel) - 1);
        const PaletteEntry e =
            static_cast<size_t>(index) < b.Palette.size() ? b.Palette[index] : PaletteEntry{};
        rgb.insert(rgb.end(), {e.Red, e.Green, e.Blue});
      }
    }
  }
  return rgb;
}

// The image data before compression: each row as filter byte 1 and Sub differences
// of its RGB bytes or packed indices (unused trailing bits as zeros).
Bytes FilteredRows(const Bitmap& b) {
  const bool palette = b.BitsPerPixel <= 8;
  const Bytes rgb = palette ? Bytes() : ExpectedRgb(b);
  const size_t rowBytes = palette ? (size_t(b.Width) * b.BitsPerPixel + 7) / 8 : b.Width * 3u;
  const size_t bpp = palette ? 1 : 3;
  Bytes out;
  for (int y = 0; y < b.Height; ++y) {
    Bytes row = palette ? Bytes(b.Row(y), b.Row(y) + rowBytes)
                        : Bytes(&rgb[y * rowBytes], &rgb[y * rowBytes] + rowBytes);
    const int spare = static_cast<int>(rowBytes * 8 - size_t(b.Width) * (palette ? b.BitsPerPixel : 24));
    row.back() = static_cast<uint8_t>(row.back() & (0xFF << spare));
    out.push_back(1);
    for (size_t i = 0; i < rowBytes; ++i)
      out.push_back(static_cast<uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0)));
  }
  return out;
}

// What zlib itself makes of the data with the writer's settings.
Bytes ZlibReference(const Bytes& data) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 7, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&zs, data.size()));
  zs.next_in = const_cast<uint8_t*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A bitmap with content: a desktop-like pattern or noise, garbage in every byte the
// writer must ignore (X bytes, stride padding, bits after the last pixel).
Bitmap MakeBitmap(int w, int h, int bpp, size_t pad, bool noise, int paletteEntries = -1,
                  uint32_t seed = 1) {
  Bitmap b = Bitmap::Make(w, h, bpp);
  const size_t tight = b.Stride;
  b.Stride += pad;
  b.Pixels.assign(b.Stride * h, 0);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Row(y);
    for (size_t i = 0; i < b.Stride; ++i) {
      const uint8_t r = static_cast<uint8_t>(rng());
      const bool flat = ((i / 64) + (y / 16)) % 3 == 0;
      row[i] = noise || i >= tight ? r : flat ? 0xC0 : static_cast<uint8_t>(i / 7 + y * 3 + (r & 3));
    }
    if (bpp < 8 && (size_t(w) * bpp) % 8 != 0) row[tight - 1] |= 0xFF >> ((size_t(w) * bpp) % 8);
  }
  if (bpp <= 8) {
    b.Palette.resize(paletteEntries < 0 ? b.Palette.size() : size_t(paletteEntries));
    for (auto& e : b.Palette)
      e = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
  }
  return b;
}

#ifdef KADRIX_CHECK_PNG_SCRIPT
int Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                             static_cast<std::streamsize>(data.size()));
}

// Python's zlib and pngcheck decode the files to exactly the expected pixels.
void CheckWithTools(const std::vector<std::pair<Bitmap, Bytes>>& images) {
  const std::string base =
      ::testing::TempDir() + "kadrix_png_" + std::to_string(getpid()) + "_";
  std::vector<std::string> python = {"python3", KADRIX_CHECK_PNG_SCRIPT};
  std::vector<std::string> pngcheck = {"pngcheck", "-q"};
  std::vector<std::string> files;
  for (size_t i = 0; i < images.size(); ++i) {
    const auto& [b, png] = images[i];
    const std::string name = base + std::to_string(i);
    WriteFile(name + ".png", png);
    WriteFile(name + ".rgb", ExpectedRgb(b));
    const bool palette = b.BitsPerPixel <= 8;
    python.insert(python.end(), {name + ".png", name + ".rgb", palette ? "3" : "2",
                                 std::to_string(palette ? b.BitsPerPixel : 8)});
    pngcheck.push_back(name + ".png");
    files.insert(files.end(), {name + ".png", name + ".rgb"});
  }
  EXPECT_EQ(Run(python), 0) << "Python's decode disagrees";
  EXPECT_EQ(Run(pngcheck), 0) << "pngcheck rejects a file";
  for (const std::string& f : files) std::remove(f.c_str());
}
#endif

struct ImageCase {
  const char* Name;
  int Width, Height, Bpp;
  size_t Pad;
  bool Noise;
  int PaletteEntries = -1;  // -1: all 2^depth
  friend void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.Name; }
};

class PngImageTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(PngImageTest, WritesExactFile) {
  const ImageCase& c = GetParam();
  const Bitmap b = MakeBitmap(c.Width, c.Height, c.Bpp, c.Pad, c.Noise, c.PaletteEntries);
  const Bytes png = EncodePng(b);
  const std::vector<Chunk> chunks = ParseChunks(png);
  const bool palette = c.Bpp <= 8;

  // IHDR, PLTE for palette images only, IDATs, IEND and nothing else.
  ASSERT_GE(chunks.size(), palette ? 4u : 3u);
  EXPECT_EQ(chunks.front().Type, "IHDR");
  const Bytes& ihdr = chunks.front().Data;
  ASSERT_EQ(ihdr.size(), 13u);
  EXPECT_EQ(BE32(&ihdr[0]), uint32_t(c.Width));
  EXPECT_EQ(BE32(&ihdr[4]), uint32_t(c.Height));
  EXPECT_EQ(Bytes(ihdr.begin() + 8, ihdr.end()),
            (Bytes{uint8_t(palette ? c.Bpp : 8), uint8_t(palette ? 3 : 2), 0, 0, 0}));
  size_t next = 1;
  if (palette) {
    ASSERT_EQ(chunks[1].Type, "PLTE");
    Bytes want(3u << c.Bpp, 0);  // entries the bitmap lacks are black
    for (size_t i = 0; i < b.Palette.size(); ++i) {
      want[3 * i] = b.Palette[i].Red;
      want[3 * i + 1] = b.Palette[i].Green;
      want[3 * i + 2] = b.Palette[i].Blue;
    }
    EXPECT_EQ(chunks[1].Data, want);
    next = 2;
  }
  Bytes stream;
  for (; next + 1 < chunks.size(); ++next) {
    EXPECT_EQ(chunks[next].Type, "IDAT");
    if (next + 2 < chunks.size()) {
      EXPECT_EQ(chunks[next].Data.size(), 65535u);
    }
    EXPECT_FALSE(chunks[next].Data.empty());
    stream.insert(stream.end(), chunks[next].Data.begin(), chunks[next].Data.end());
  }
  EXPECT_EQ(chunks.back().Type, "IEND");
  EXPECT_TRUE(chunks.back().Data.empty());

  // The stream is byte for byte what zlib makes of the Sub-filtered rows.
  EXPECT_TRUE(stream == ZlibReference(FilteredRows(b))) << "zlib stream differs";
}

const ImageCase kImages[] = {
    {"Bgrx1x1", 1, 1, 32, 0, false},
    {"Bgr1x1", 1, 1, 24, 0, false},
    {"Index1_1x1", 1, 1, 1, 0, false},
    {"Bgr3x5PaddedRows", 3, 5, 24, 3, false},        // 9-byte rows, stride 12
    {"Bgrx5x3WideStride", 5, 3, 32, 8, false},
    {"Index1Width13", 13, 7, 1, 2, true},             // unused bits in the last byte
    {"Index4OddWidth", 7, 3, 4, 0, true},
    {"Index4ShortPalette", 9, 4, 4, 1, true, 3},
    {"Index8", 33, 9, 8, 1, true},
    {"Bgr24Desktop", 640, 400, 24, 0, false},
    {"BgrxNoiseManyIdats", 300, 300, 32, 0, true},    // ~270 KB of noise: five IDATs
    {"BgrxRowWiderThanStaging", 25000, 3, 32, 4, true},
    {"Index8RowWiderThanStaging", 70001, 2, 8, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Png, PngImageTest, ::testing::ValuesIn(kImages),
                         [](const auto& info) { return std::string(info.param.Name); });

#ifdef KADRIX_CHECK_PNG_SCRIPT
TEST(Png, ToolsDecodeEveryImage) {
  std::vector<std::pair<Bitmap, Bytes>> images;
  for (const ImageCase& c : kImages) {
    Bitmap b = MakeBitmap(c.Width, c.Height, c.Bpp, c.Pad, c.Noise, c.PaletteEntries);
    Bytes png = EncodePng(b);
    images.emplace_back(std::move(b), std::move(png));
  }
  CheckWithTools(images);
}
#endif

TEST(Png, StreamFillingLastChunkExactlyLeavesNoEmptyIdat) {
  // Noise compresses to stored blocks, so the stream grows by about a byte per
  // pixel; find the width whose stream is exactly one full IDAT.
  int width = 0;
  for (int w = 65400; w < 65540 && width == 0; ++w)
    if (ZlibReference(FilteredRows(MakeBitmap(w, 1, 8, 0, true))).size() == 65535) width = w;
  ASSERT_NE(width, 0) << "no width gives a 65535-byte stream";

  const std::vector<Chunk> chunks = ParseChunks(EncodePng(MakeBitmap(width, 1, 8, 0, true)));
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[2].Type, "IDAT");
  EXPECT_EQ(chunks[2].Data.size(), 65535u);
  EXPECT_EQ(chunks[3].Type, "IEND");
}

TEST(Png, RejectsBitmapsWithoutPixelsOrTooShort) {
  struct Bad {
    const char* Why;
    Bitmap B;
  };
  Bitmap shortData = Bitmap::Make(4, 4);
  shortData.Pixels.pop_back();
  Bitmap narrowStride = Bitmap::Make(4, 4);
  narrowStride.Stride = 15;
  Bitmap huge;  // sizes whose products overflow, with no pixels behind them
  huge.Width = INT_MAX;
  huge.Height = INT_MAX;
  huge.Stride = size_t(INT_MAX) * 4;
  Bitmap hugeStride = Bitmap::Make(1, 3);
  hugeStride.Stride = SIZE_MAX / 2;
  const Bad cases[] = {
      {"zero width", Bitmap::Make(0, 5)},       {"zero height", Bitmap::Make(5, 0)},
      {"negative", Bitmap{-1, 1, 32, 0, {}, {}}}, {"depth 16", Bitmap{1, 1, 16, 2, {0, 0}, {}}},
      {"short data", shortData},                {"narrow stride", narrowStride},
      {"huge", huge},                           {"huge stride", hugeStride},
  };
  for (const Bad& c : cases) EXPECT_THROW(EncodePng(c.B), std::invalid_argument) << c.Why;
}

}  // namespace
}  // namespace kadrix
