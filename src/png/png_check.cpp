#include "png/png_check.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kadrix {
namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

uint32_t Crc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = kCrcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t BE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool IsLetter(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool LegalDepth(int colour, int depth) {
  switch (colour) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default: return false;
  }
}

}  // namespace

PngShape CheckPng(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PngShape shape;
  const uint8_t* p = bytes.data();
  const size_t size = bytes.size();
  if (size < 8 || !std::equal(kSignature, kSignature + 8, p)) return shape;
  size_t at = 8;
  int colour = -1;
  bool palette = false;
  int idat = 0;  // 0: none yet, 1: in the run of IDATs, 2: after it
  int32_t width = 0, height = 0;
  for (size_t chunks = 0; chunks < kMaxPngChunks; ++chunks) {
    if (size - at < 8) return shape;
    const uint32_t length = BE32(p + at);
    const uint8_t* type = p + at + 4;
    if (length > 0x7FFFFFFFu || !IsLetter(type[0]) || !IsLetter(type[1]) || !IsLetter(type[2]) ||
        !IsLetter(type[3]))
      return shape;
    const std::string_view name(reinterpret_cast<const char*>(type), 4);
    if ((chunks == 0) != (name == "IHDR")) return shape;
    if (size - at - 8 < uint64_t{length} + 4) return shape;
    const uint8_t* data = type + 4;
    if (Crc(type, 4 + size_t{length}) != BE32(data + length)) return shape;
    at += 12 + size_t{length};
    if (idat == 1 && name != "IDAT") idat = 2;
    if (name == "IHDR") {
      if (length != 13) return shape;
      const uint32_t w = BE32(data), h = BE32(data + 4);
      const int depth = data[8];
      colour = data[9];
      if (w >= 1 && h >= 1 && w <= 0x7FFFFFFFu && h <= 0x7FFFFFFFu &&
          uint64_t{w} * h > kMaxUploadPixels)
        shape.TooManyPixels = true;
      if (w < 1 || h < 1 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu ||
          uint64_t{w} * h > kMaxUploadPixels || !LegalDepth(colour, depth) || data[10] != 0 ||
          data[11] != 0 || data[12] > 1)
        return shape;
      width = static_cast<int32_t>(w);
      height = static_cast<int32_t>(h);
    } else if (name == "PLTE") {
      if (palette || idat != 0 || colour == 0 || colour == 4 || length == 0 || length % 3 != 0 ||
          length > 768)
        return shape;
      palette = true;
    } else if (name == "IDAT") {
      if (idat == 2 || (colour == 3 && !palette)) return shape;
      idat = 1;
    } else if (name == "IEND") {
      if (length != 0 || idat == 0 || at != size) return shape;
      shape.Whole = true;
      shape.Width = width;
      shape.Height = height;
      return shape;
    } else if ((type[0] & 0x20) == 0) {
      return shape;  // a critical chunk that no viewer knows
    }
  }
  return shape;
}

}  // namespace kadrix
