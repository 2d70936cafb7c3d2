// A bitmap in memory: what the desktop hands over as the cut-out and what the PNG
// writer reads. Rows are stored top to bottom, each `Stride` bytes long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kadrix {

struct PaletteEntry {
  uint8_t Red = 0, Green = 0, Blue = 0;
};

struct Bitmap {
  int Width = 0;
  int Height = 0;
  // 32: B, G, R, X per pixel (the X byte is ignored);
  // 24: B, G, R per pixel;
  // 8, 4, 1: palette indices, packed most significant bits first.
  int BitsPerPixel = 32;
  size_t Stride = 0;  // bytes per row, at least (Width * BitsPerPixel + 7) / 8
  std::vector<uint8_t> Pixels;          // Stride * Height bytes
  std::vector<PaletteEntry> Palette;    // 2^BitsPerPixel entries for palette bitmaps

  // A zero-filled bitmap; Stride is the tightest for the depth.
  static Bitmap Make(int width, int height, int bitsPerPixel = 32) {
    Bitmap b;
    b.Width = width;
    b.Height = height;
    b.BitsPerPixel = bitsPerPixel;
    b.Stride = (static_cast<size_t>(width) * static_cast<size_t>(bitsPerPixel) + 7) / 8;
    b.Pixels.assign(b.Stride * static_cast<size_t>(height), 0);
    if (bitsPerPixel <= 8) b.Palette.resize(size_t{1} << bitsPerPixel);
    return b;
  }
  uint8_t* Row(int y) { return Pixels.data() + Stride * static_cast<size_t>(y); }
  const uint8_t* Row(int y) const { return Pixels.data() + Stride * static_cast<size_t>(y); }
};

}  // namespace kadrix
