// The check of a file before --upload sends it: the endpoint's walk of its chunks.
#include "png/png_check.h"

#include <gtest/gtest.h>

#include "png/png.h"
#include "unit/png/png_cases.h"

namespace kadrix {
namespace {

using namespace png_cases;

TEST(CheckPng, TheWritersPicturesPassWithTheirSize) {
  for (int bpp : {1, 4, 8, 24, 32}) {
    Bitmap bitmap = Bitmap::Make(37, 5, bpp);
    if (bpp <= 8) bitmap.Palette.assign(size_t{1} << bpp, {});
    const PngShape shape = CheckPng(EncodePng(bitmap));
    EXPECT_TRUE(shape.Whole) << bpp;
    EXPECT_EQ(shape.Width, 37);
    EXPECT_EQ(shape.Height, 5);
  }
}

TEST(CheckPng, WhatTheEndpointRefusesIsRefusedAndTheRestPasses) {
  EXPECT_FALSE(CheckPng({}).Whole);
  for (const Case& c : AllCases()) EXPECT_EQ(CheckPng(c.Png).Whole, c.Whole) << c.Name;
  EXPECT_TRUE(CheckPng(Join({Ihdr(16385, 16384), kIdat, kIend})).TooManyPixels);
  EXPECT_FALSE(CheckPng(Join({Ihdr(0, 3), kIdat, kIend})).TooManyPixels);
  const PngShape shape = CheckPng(Join({Ihdr(2, 3), kIdat, kIend}));
  EXPECT_EQ(shape.Width, 2);
  EXPECT_EQ(shape.Height, 3);
}

}  // namespace
}  // namespace kadrix
