// PNG files for the tests of the portal's PNG reader: files written with libpng as a
// portal might write them, hand-made ones, and the tables of kinds the quick reader
// reads, leaves to a general reader, or refuses as damaged.
#pragma once

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kadrix::wayland::png_files {

// A PNG file written with libpng as a portal might write it.
struct PngKind {
  const char* name;
  int width = 41, height = 23;
  int colour = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  int filters = PNG_ALL_FILTERS;  // libpng picks among these row by row
  bool interlaced = false;
  bool colourKey = false;    // a tRNS chunk
  size_t idatBytes = 8192;   // the largest IDAT chunk
  bool translucent = false;  // alphas other than 255
};

inline void AppendTo(png_structp png, png_bytep data, png_size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

inline std::string WritePng(const PngKind& k) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, AppendTo, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(k.width), static_cast<png_uint_32>(k.height),
               k.depth, k.colour, k.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, k.filters);
  png_set_compression_buffer_size(png, k.idatBytes);
  png_color palette[256];
  if (k.colour == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < 256; ++i)
      palette[i] = {static_cast<png_byte>(i), static_cast<png_byte>(255 - i),
                    static_cast<png_byte>(i * 7)};
    png_set_PLTE(png, info, palette, 256);
  }
  if (k.colourKey) {
    png_color_16 key{};
    key.red = 10;
    key.green = 20;
    key.blue = 30;
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  const int channels = png_get_channels(png, info);
  const size_t rowBytes = static_cast<size_t>(k.width) * channels * (k.depth / 8);
  std::vector<png_byte> rows(rowBytes * static_cast<size_t>(k.height));
  std::mt19937 random(static_cast<unsigned>(k.width * 131 + k.colour));
  for (int y = 0; y < k.height; ++y)
    for (size_t i = 0; i < rowBytes; ++i) {
      // Smooth runs and noise, so that every filter finds rows it suits.
      const unsigned noise = random();
      png_byte v = static_cast<png_byte>((y * 3 + static_cast<int>(i) * 5) & 255);
      if (noise % 4 == 0) v = static_cast<png_byte>(noise >> 8);
      if (k.colour == PNG_COLOR_TYPE_RGB_ALPHA && k.depth == 8 && i % 4 == 3)
        v = k.translucent ? static_cast<png_byte>(noise >> 16) : 255;
      if (k.colourKey && i % 3 == 0 && (y + static_cast<int>(i)) % 5 == 0 && i + 2 < rowBytes) {
        rows[static_cast<size_t>(y) * rowBytes + i] = 10;
        rows[static_cast<size_t>(y) * rowBytes + i + 1] = 20;
        rows[static_cast<size_t>(y) * rowBytes + i + 2] = 30;
        i += 2;
        continue;
      }
      rows[static_cast<size_t>(y) * rowBytes + i] = v;
    }
  std::vector<png_bytep> pointers(static_cast<size_t>(k.height));
  for (int y = 0; y < k.height; ++y)
    pointers[static_cast<size_t>(y)] = &rows[static_cast<size_t>(y) * rowBytes];
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// libpng's reading of `file` row by row, every kind widened or narrowed to 8-bit RGB
// (a palette looked up, 16 bits rounded to 8, alpha and tRNS dropped), as 0xFFRRGGBB
// pixels: the pixels a screenshot holds, from a reader other than the one under test.
// Empty when libpng cannot read it.
inline std::vector<uint32_t> LibpngRgb(const std::string& file, uint32_t& width, uint32_t& height) {
  struct Source {
    const std::string* file;
    size_t at;
  } source{&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<uint32_t> pixels;
  std::vector<png_byte> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return {};
  }
  png_set_read_fn(png, &source, [](png_structp p, png_bytep data, png_size_t size) {
    auto* s = static_cast<Source*>(png_get_io_ptr(p));
    if (s->at + size > s->file->size()) png_error(p, "short file");
    std::copy_n(s->file->data() + s->at, size, data);
    s->at += size;
  });
  png_read_info(png, info);
  png_set_palette_to_rgb(png);
  png_set_gray_to_rgb(png);
  png_set_scale_16(png);
  png_set_strip_alpha(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  if (png_get_channels(png, info) != 3 || png_get_bit_depth(png, info) != 8) png_error(png, "not RGB8");
  rows.resize(rowBytes * height);
  std::vector<png_bytep> pointers(height);
  for (uint32_t y = 0; y < height; ++y) pointers[y] = &rows[y * rowBytes];
  png_read_image(png, pointers.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  pixels.resize(size_t{width} * height);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = 0xFF000000u | uint32_t{rows[i * 3]} << 16 | uint32_t{rows[i * 3 + 1]} << 8 |
                rows[i * 3 + 2];
  return pixels;
}

inline uint32_t Crc(const std::string& file, size_t typeAt, size_t length) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(file.data() + typeAt),
                                     static_cast<uInt>(length + 4)));
}

inline void PutBe32(std::string& file, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// Where the first chunk of `type` starts (its length field), npos when there is none.
inline size_t ChunkAt(const std::string& file, const char* type) {
  for (size_t at = 8; at + 8 <= file.size();) {
    const uint32_t length = (uint32_t{static_cast<unsigned char>(file[at])} << 24) |
                            (uint32_t{static_cast<unsigned char>(file[at + 1])} << 16) |
                            (uint32_t{static_cast<unsigned char>(file[at + 2])} << 8) |
                            static_cast<unsigned char>(file[at + 3]);
    if (file.compare(at + 4, 4, type) == 0) return at;
    at += 12 + length;
  }
  return std::string::npos;
}

inline std::string Chunk(const char* type, const std::string& body) {
  std::string c(4, '\0');
  PutBe32(c, 0, static_cast<uint32_t>(body.size()));
  c += type;
  c += body;
  c += std::string(4, '\0');
  PutBe32(c, c.size() - 4, Crc(c, 4, body.size()));
  return c;
}

// A PNG of 8-bit RGB with the rows (filter byte and pixel bytes) `raw` as given.
inline std::string HandMadePng(uint32_t width, uint32_t height, const std::string& raw) {
  std::string ihdr(13, '\0');
  PutBe32(ihdr, 0, width);
  PutBe32(ihdr, 4, height);
  ihdr[8] = 8;
  ihdr[9] = 2;
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  packed.resize(size);
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", packed) +
         Chunk("IEND", "");
}

// Rows of `width` x `height` 8-bit RGB pixels, each with filter byte `filter`.
inline std::string Rows(int width, int height, char filter) {
  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw += filter;
    for (int i = 0; i < width * 3; ++i) raw += static_cast<char>(y * 11 + i);
  }
  return raw;
}

// The kinds the quick reader reads itself.
inline std::vector<PngKind> ReadableKinds() {
  return {
      {"rgb, filters chosen by libpng"},
      {"rgb, none", 41, 23, PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_NONE},
      {"rgb, sub", 41, 23, PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_SUB},
      {"rgb, up", 41, 23, PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_UP},
      {"rgb, average", 41, 23, PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_AVG},
      {"rgb, paeth", 41, 23, PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_PAETH},
      {"rgb, paeth, one column", 1, 9, PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_PAETH},
      {"rgb, one row", 300, 1, PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS},
      {"rgb, many small IDAT chunks", 97, 31, PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, false, false,
       64},
      // Large enough for the rows to be shared out between two threads.
      {"rgb, large", 1100, 500, PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS},
      {"rgb, large, paeth", 1101, 480, PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_PAETH},
      {"rgb, large, sub", 1100, 480, PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_SUB},
      {"rgb, large, average", 1100, 480, PNG_COLOR_TYPE_RGB, 8, PNG_FILTER_AVG},
      {"rgba, opaque", 41, 23, PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_ALL_FILTERS},
      {"rgba, paeth, translucent", 41, 23, PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_FILTER_PAETH, false,
       false, 8192, true},
      {"rgba, average, translucent", 41, 23, PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_FILTER_AVG, false,
       false, 8192, true},
  };
}

// The kinds it leaves to a general reader.
inline std::vector<PngKind> OtherKinds() {
  return {
      {"interlaced", 41, 23, PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, true},
      {"palette", 41, 23, PNG_COLOR_TYPE_PALETTE, 8},
      {"grey", 41, 23, PNG_COLOR_TYPE_GRAY, 8},
      {"grey and alpha", 41, 23, PNG_COLOR_TYPE_GRAY_ALPHA, 8},
      {"rgb, 16 bits", 41, 23, PNG_COLOR_TYPE_RGB, 16},
      {"rgba, 16 bits", 41, 23, PNG_COLOR_TYPE_RGB_ALPHA, 16},
      {"rgb with a colour key", 41, 23, PNG_COLOR_TYPE_RGB, 8, PNG_ALL_FILTERS, false, true},
  };
}

// Damaged variants of a good file.
inline std::vector<std::pair<std::string, std::string>> DamagedFiles() {
  const std::string good = WritePng({"good", 64, 32});
  const size_t idat = ChunkAt(good, "IDAT"), iend = ChunkAt(good, "IEND");
  const uint32_t idatLength = static_cast<uint32_t>(iend - idat - 12);
  std::vector<std::pair<std::string, std::string>> out;
  out.push_back({"only the signature", good.substr(0, 8)});
  out.push_back({"cut in the header", good.substr(0, 20)});
  out.push_back({"cut in the picture data", good.substr(0, idat + 8 + idatLength / 2)});
  out.push_back({"cut before the end chunk", good.substr(0, iend)});
  out.push_back({"cut in the end chunk", good.substr(0, good.size() - 2)});
  std::string crc = good;
  crc[idat + 8 + idatLength / 2] ^= 0x10;
  out.push_back({"picture data that fails its CRC", crc});
  std::string garbage = crc;
  PutBe32(garbage, idat + 8 + idatLength, Crc(garbage, idat + 4, idatLength));
  out.push_back({"garbage picture data with a right CRC", garbage});
  const auto header = [&](uint32_t w, uint32_t h) {
    std::string f = good;
    PutBe32(f, 16, w);
    PutBe32(f, 20, h);
    PutBe32(f, 29, Crc(f, 12, 13));
    return f;
  };
  out.push_back({"no width", header(0, 32)});
  out.push_back({"no height", header(64, 0)});
  out.push_back({"65536 x 65536 pixels", header(65536, 65536)});
  out.push_back({"2^31-1 squared pixels", header(0x7FFFFFFF, 0x7FFFFFFF)});
  out.push_back({"a width beyond PNG's range", header(0x80000000u, 1)});
  out.push_back({"fewer rows than the height", HandMadePng(4, 3, Rows(4, 2, 0))});
  out.push_back({"a row of filter 5", HandMadePng(4, 2, Rows(4, 2, 5))});
  for (int y : {0, 300, 499}) {
    std::string raw = Rows(1100, 500, 4);
    raw[static_cast<size_t>(y) * (1 + 1100 * 3)] = 5;
    out.push_back({"a large picture's row " + std::to_string(y) + " of filter 5",
                   HandMadePng(1100, 500, raw)});
  }
  std::string twoHeaders = good;
  twoHeaders.insert(33, good.substr(8, 25));
  out.push_back({"a second header", twoHeaders});
  return out;
}

}  // namespace kadrix::wayland::png_files
