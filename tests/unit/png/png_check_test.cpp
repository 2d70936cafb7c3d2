// The check of a file before --upload sends it: the endpoint's walk of its chunks.
#include "png/png_check.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "png/png.h"

namespace kadrix {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void PutBE32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A chunk with its length and CRC (zlib's crc32: an independent one).
Bytes Chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  PutBE32(out, static_cast<uint32_t>(data.size()));
  Bytes typed(type.begin(), type.end());
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  PutBE32(out, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
  return out;
}

Bytes Ihdr(uint32_t width, uint32_t height, uint8_t depth = 8, uint8_t colour = 2,
           uint8_t interlace = 0) {
  Bytes d;
  PutBE32(d, width);
  PutBE32(d, height);
  for (uint8_t b : {depth, colour, uint8_t{0}, uint8_t{0}, interlace}) d.push_back(b);
  return Chunk("IHDR", d);
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out = kSignature;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kIdat = Chunk("IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
const Bytes kIend = Chunk("IEND", {});

TEST(CheckPng, TheWritersPicturesPassWithTheirSize) {
  for (int bpp : {1, 4, 8, 24, 32}) {
    Bitmap bitmap = Bitmap::Make(37, 5, bpp);
    if (bpp <= 8) bitmap.Palette.assign(size_t{1} << bpp, {});
    const Bytes png = EncodePng(bitmap);
    const PngShape shape = CheckPng(png);
    EXPECT_TRUE(shape.Whole) << bpp;
    EXPECT_EQ(shape.Width, 37);
    EXPECT_EQ(shape.Height, 5);
  }
}

TEST(CheckPng, EveryDamageTheEndpointRefusesIsRefused) {
  const Bytes good = Join({Ihdr(2, 3), kIdat, kIend});
  ASSERT_TRUE(CheckPng(good).Whole);

  Bytes badCrc = good;
  badCrc[8 + 8 + 13] ^= 1;  // IHDR's CRC
  Bytes badSignature = good;
  badSignature[1] = 'Q';
  Bytes longLength = good;
  longLength[8] = 0x80;  // IHDR's length past 2^31-1
  Bytes badType = Join({Ihdr(2, 3), Chunk("ID4T", {}), kIdat, kIend});

  struct {
    const char* Name;
    Bytes Png;
  } const cases[] = {
      {"empty", {}},
      {"the signature alone", kSignature},
      {"a wrong signature", badSignature},
      {"a wrong CRC", badCrc},
      {"a length past 2^31-1", longLength},
      {"a chunk type that is not four letters", badType},
      {"cut inside the image data", Bytes(good.begin(), good.end() - 14)},
      {"cut inside IEND", Bytes(good.begin(), good.end() - 1)},
      {"no IEND", Join({Ihdr(2, 3), kIdat})},
      {"a byte after IEND", [&] { Bytes b = good; b.push_back(0); return b; }()},
      {"IEND with data", Join({Ihdr(2, 3), kIdat, Chunk("IEND", {1})})},
      {"IHDR not first", Join({kIdat, Ihdr(2, 3), kIend})},
      {"a chunk before IHDR", Join({Chunk("tEXt", {'a'}), Ihdr(2, 3), kIdat, kIend})},
      {"IHDR of 12 bytes", Join({Chunk("IHDR", Bytes(12, 1)), kIdat, kIend})},
      {"no image data", Join({Ihdr(2, 3), kIend})},
      {"zero width", Join({Ihdr(0, 3), kIdat, kIend})},
      {"a depth that the colour type lacks", Join({Ihdr(2, 3, 4, 2), kIdat, kIend})},
      {"an unknown colour type", Join({Ihdr(2, 3, 8, 5), kIdat, kIend})},
      {"interlace 2", Join({Ihdr(2, 3, 8, 2, 2), kIdat, kIend})},
      {"an unknown critical chunk", Join({Ihdr(2, 3), Chunk("ABCD", {}), kIdat, kIend})},
      {"two runs of IDAT", Join({Ihdr(2, 3), kIdat, Chunk("tEXt", {'a'}), kIdat, kIend})},
      {"a palette picture without PLTE", Join({Ihdr(2, 3, 8, 3), kIdat, kIend})},
      {"PLTE for grey", Join({Ihdr(2, 3, 8, 0), Chunk("PLTE", {0, 0, 0}), kIdat, kIend})},
      {"PLTE of 4 bytes", Join({Ihdr(2, 3, 8, 3), Chunk("PLTE", {0, 0, 0, 0}), kIdat, kIend})},
      {"PLTE after IDAT", Join({Ihdr(2, 3, 8, 2), kIdat, Chunk("PLTE", {0, 0, 0}), kIend})},
      {"too many pixels", Join({Ihdr(16385, 16384), kIdat, kIend})},
  };
  for (const auto& c : cases) EXPECT_FALSE(CheckPng(c.Png).Whole) << c.Name;
  EXPECT_TRUE(CheckPng(Join({Ihdr(16385, 16384), kIdat, kIend})).TooManyPixels);
  EXPECT_FALSE(CheckPng(badCrc).TooManyPixels);
}

TEST(CheckPng, WhatTheEndpointAcceptsIsAccepted) {
  struct {
    const char* Name;
    Bytes Png;
  } const cases[] = {
      {"ancillary chunks of any name", Join({Ihdr(2, 3), Chunk("abCD", {1, 2}), kIdat,
                                             Chunk("tEXt", {'k', 0, 'v'}), kIend})},
      {"a palette picture", Join({Ihdr(2, 3, 4, 3), Chunk("PLTE", {1, 2, 3, 4, 5, 6}), kIdat, kIend})},
      {"a run of several IDAT", Join({Ihdr(2, 3), kIdat, kIdat, kIdat, kIend})},
      {"interlaced 16-bit grey with alpha", Join({Ihdr(2, 3, 16, 4, 1), kIdat, kIend})},
      {"the pixel bound itself", Join({Ihdr(16384, 16384), kIdat, kIend})},
  };
  for (const auto& c : cases) EXPECT_TRUE(CheckPng(c.Png).Whole) << c.Name;
}

}  // namespace
}  // namespace kadrix
