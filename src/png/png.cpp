// The PNG writer: rows are Sub-filtered into a small staging buffer and deflated
// straight into the output, whose IDAT chunk headers and CRCs are written around the
// compressed bytes as each chunk fills.
#include "png/png.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#ifndef _WIN32
#include "platform/posix/system_library.h"
#endif

namespace kadrix {
namespace {

constexpr std::array<uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kIdatData = 65535;    // data bytes of every IDAT but the last
constexpr size_t kChunkOverhead = 12;  // length, type, CRC
constexpr uint8_t kFilterSub = 1;
// Filtered bytes handed to deflate per call: a few rows of a wide desktop.
constexpr size_t kStagingSize = 64 * 1024;

// The zlib calls the writer makes. On Linux the library is opened on the first
// picture, not at the program's start, which it would only slow down; the Windows
// build has it linked in.
struct Zlib {
  decltype(&::crc32) crc32;
  decltype(&::deflateInit2_) deflateInit2_;
  decltype(&::deflate) deflate;
  decltype(&::deflateEnd) deflateEnd;
};

#ifdef _WIN32
Zlib OpenZlib() {
  return {&::crc32, &::deflateInit2_, &::deflate, &::deflateEnd};
}
#else
Zlib OpenZlib() {
  const SystemLibrary lib("libz.so.1", "zlib");
  Zlib z{};
  lib.Bind("crc32", z.crc32);
  lib.Bind("deflateInit2_", z.deflateInit2_);
  lib.Bind("deflate", z.deflate);
  lib.Bind("deflateEnd", z.deflateEnd);
  return z;
}
#endif

// Opened once, by whichever thread writes the first picture.
const Zlib& Z() {
  static const Zlib z = OpenZlib();
  return z;
}

size_t CheckedMul(size_t a, size_t b) {
  size_t r;
  if (__builtin_mul_overflow(a, b, &r)) throw std::invalid_argument("PNG: bitmap too large");
  return r;
}
size_t CheckedAdd(size_t a, size_t b) {
  size_t r;
  if (__builtin_add_overflow(a, b, &r)) throw std::invalid_argument("PNG: bitmap too large");
  return r;
}

void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// CRC of a chunk's type and data, which lie together at `p`. zlib's crc32 takes at
// most 4 GiB at a time on every platform; chunks are far smaller.
uint32_t ChunkCrc(const uint8_t* p, size_t typeAndData) {
  return static_cast<uint32_t>(
      Z().crc32(Z().crc32(0L, Z_NULL, 0), p, static_cast<uInt>(typeAndData)));
}

// Appends a whole chunk; `data` may be empty.
void AppendChunk(std::vector<uint8_t>& out, const char (&type)[5], const uint8_t* data,
                 size_t size) {
  const size_t start = out.size();
  out.resize(start + kChunkOverhead + size);
  uint8_t* p = out.data() + start;
  PutBE32(p, static_cast<uint32_t>(size));
  std::memcpy(p + 4, type, 4);
  if (size != 0) std::memcpy(p + 8, data, size);
  PutBE32(p + 8 + size, ChunkCrc(p + 4, 4 + size));
}

// Produces the filtered image data (a filter-type byte, then the row's Sub
// differences, for every row) in pieces of any size.
class FilteredRows {
 public:
  explicit FilteredRows(const Bitmap& bitmap)
      : bitmap_(bitmap),
        width_(static_cast<size_t>(bitmap.Width)),
        height_(static_cast<size_t>(bitmap.Height)),
        palette_(bitmap.BitsPerPixel <= 8),
        srcPixelBytes_(static_cast<size_t>(bitmap.BitsPerPixel) / 8),
        rowBytes_(palette_ ? (width_ * static_cast<size_t>(bitmap.BitsPerPixel) + 7) / 8
                           : width_ * 3) {
    // Bits past the last pixel of a packed row are written as zeros.
    const unsigned usedBits =
        static_cast<unsigned>((width_ * static_cast<size_t>(bitmap.BitsPerPixel)) % 8);
    lastByteMask_ = usedBits == 0 ? 0xFF : static_cast<uint8_t>(0xFF00u >> usedBits);
  }

  bool Done() const { return y_ == height_; }

  // Fills up to `cap` bytes (cap >= 3) and answers how many were written.
  size_t Fill(uint8_t* buf, size_t cap) {
    size_t n = 0;
    while (y_ < height_ && n < cap) {
      if (!rowStarted_) {
        buf[n++] = kFilterSub;
        rowStarted_ = true;
        continue;
      }
      const size_t written = palette_ ? FillPacked(buf + n, cap - n) : FillRgb(buf + n, cap - n);
      if (written == 0) break;  // less room than one pixel; the next call goes on
      n += written;
      if (x_ == (palette_ ? rowBytes_ : width_)) {
        x_ = 0;
        rowStarted_ = false;
        ++y_;
      }
    }
    return n;
  }

 private:
  // Truecolour: x_ counts pixels; B, G, R(, X) in, R, G, B out.
  size_t FillRgb(uint8_t* out, size_t room) {
    const size_t pixels = std::min(width_ - x_, room / 3);
    if (pixels == 0) return 0;
    const size_t step = srcPixelBytes_;
    const uint8_t* src = bitmap_.Row(static_cast<int>(y_)) + x_ * step;
    uint8_t pb = 0, pg = 0, pr = 0;
    if (x_ != 0) {
      pb = src[-static_cast<ptrdiff_t>(step)];
      pg = src[1 - static_cast<ptrdiff_t>(step)];
      pr = src[2 - static_cast<ptrdiff_t>(step)];
    }
    for (size_t i = 0; i < pixels; ++i, src += step, out += 3) {
      const uint8_t b = src[0], g = src[1], r = src[2];
      out[0] = static_cast<uint8_t>(r - pr);
      out[1] = static_cast<uint8_t>(g - pg);
      out[2] = static_cast<uint8_t>(b - pb);
      pb = b;
      pg = g;
      pr = r;
    }
    x_ += pixels;
    return pixels * 3;
  }

  // Palette indices: x_ counts bytes; Sub works on whole bytes.
  size_t FillPacked(uint8_t* out, size_t room) {
    const size_t count = std::min(rowBytes_ - x_, room);
    const uint8_t* row = bitmap_.Row(static_cast<int>(y_));
    uint8_t prev = x_ == 0 ? 0 : row[x_ - 1];
    for (size_t i = x_; i < x_ + count; ++i) {
      uint8_t cur = row[i];
      if (i + 1 == rowBytes_) cur &= lastByteMask_;
      *out++ = static_cast<uint8_t>(cur - prev);
      prev = cur;
    }
    x_ += count;
    return count;
  }

  const Bitmap& bitmap_;
  const size_t width_, height_;
  const bool palette_;
  const size_t srcPixelBytes_;
  const size_t rowBytes_;
  uint8_t lastByteMask_ = 0xFF;
  size_t y_ = 0, x_ = 0;
  bool rowStarted_ = false;
};

class Deflater {
 public:
  Deflater() {
    if (Z().deflateInit2_(&stream, 7, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                          static_cast<int>(sizeof(z_stream))) != Z_OK) {
      if (stream.msg == nullptr) throw std::bad_alloc();
      throw std::runtime_error(std::string("PNG: zlib: ") + stream.msg);
    }
  }
  ~Deflater() { Z().deflateEnd(&stream); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  z_stream stream{};
};

// Source bytes the bitmap must hold for one row.
size_t SourceRowBytes(const Bitmap& b) {
  return CheckedMul(static_cast<size_t>(b.Width), static_cast<size_t>(b.BitsPerPixel)) / 8 +
         ((static_cast<size_t>(b.Width) * static_cast<size_t>(b.BitsPerPixel)) % 8 != 0);
}

void Validate(const Bitmap& b) {
  if (b.Width <= 0 || b.Height <= 0) throw std::invalid_argument("PNG: the bitmap has no pixels");
  switch (b.BitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 24:
    case 32:
      break;
    default:
      throw std::invalid_argument("PNG: unsupported pixel depth");
  }
  const size_t rowBytes = SourceRowBytes(b);
  if (b.Stride < rowBytes) throw std::invalid_argument("PNG: stride shorter than a row");
  const size_t needed =
      CheckedAdd(CheckedMul(b.Stride, static_cast<size_t>(b.Height) - 1), rowBytes);
  if (b.Pixels.size() < needed) throw std::invalid_argument("PNG: pixel data too short");
}

}  // namespace

std::vector<uint8_t> EncodePng(const Bitmap& bitmap) {
  Validate(bitmap);
  const bool palette = bitmap.BitsPerPixel <= 8;
  const size_t width = static_cast<size_t>(bitmap.Width);
  const size_t height = static_cast<size_t>(bitmap.Height);
  const size_t filteredRow =
      1 + (palette ? (width * static_cast<size_t>(bitmap.BitsPerPixel) + 7) / 8 : width * 3);
  const size_t filteredSize = CheckedMul(filteredRow, height);

  Deflater deflater;
  z_stream& zs = deflater.stream;

  // Room for the worst case (deflate's stored blocks, the chunk framing, the header
  // chunks). Only the bytes written are ever touched, so the untouched tail of the
  // reservation costs address space, not memory. If even that much address space is
  // not to be had, start from a guess and let the buffer grow.
  const size_t streamBound = CheckedAdd(filteredSize, filteredSize / 1000 + 1024);
  const size_t reserve =
      CheckedAdd(streamBound, (streamBound / kIdatData + 1) * kChunkOverhead + 1024);
  std::vector<uint8_t> out;
  try {
    out.reserve(reserve);
  } catch (const std::bad_alloc&) {
    out.reserve(reserve / 8);
  } catch (const std::length_error&) {
    out.reserve(reserve / 8);
  }

  out.insert(out.end(), kSignature.begin(), kSignature.end());
  std::array<uint8_t, 13> ihdr{};
  PutBE32(ihdr.data(), static_cast<uint32_t>(bitmap.Width));
  PutBE32(ihdr.data() + 4, static_cast<uint32_t>(bitmap.Height));
  ihdr[8] = static_cast<uint8_t>(palette ? bitmap.BitsPerPixel : 8);
  ihdr[9] = palette ? 3 : 2;  // colour type; compression, filter, interlace stay 0
  AppendChunk(out, "IHDR", ihdr.data(), ihdr.size());
  if (palette) {
    const size_t entries = size_t{1} << bitmap.BitsPerPixel;
    std::array<uint8_t, 3 * 256> plte{};
    for (size_t i = 0; i < entries && i < bitmap.Palette.size(); ++i) {
      plte[3 * i] = bitmap.Palette[i].Red;
      plte[3 * i + 1] = bitmap.Palette[i].Green;
      plte[3 * i + 2] = bitmap.Palette[i].Blue;
    }
    AppendChunk(out, "PLTE", plte.data(), 3 * entries);
  }

  FilteredRows rows(bitmap);
  std::vector<uint8_t> staging(std::min(kStagingSize, filteredSize));

  // One IDAT at a time: reserve its full frame, deflate into it, then write its
  // length and CRC and trim it to what deflate produced.
  size_t chunk = 0;  // offset of the current IDAT
  auto openChunk = [&] {
    chunk = out.size();
    out.resize(chunk + kChunkOverhead + kIdatData);
    std::memcpy(out.data() + chunk + 4, "IDAT", 4);
    zs.next_out = out.data() + chunk + 8;
    zs.avail_out = static_cast<uInt>(kIdatData);
  };
  auto closeChunk = [&] {
    const size_t used = kIdatData - zs.avail_out;
    uint8_t* p = out.data() + chunk;
    PutBE32(p, static_cast<uint32_t>(used));
    PutBE32(p + 8 + used, ChunkCrc(p + 4, 4 + used));
    out.resize(chunk + kChunkOverhead + used);
  };

  openChunk();
  for (;;) {
    if (zs.avail_in == 0 && !rows.Done()) {
      zs.next_in = staging.data();
      zs.avail_in = static_cast<uInt>(rows.Fill(staging.data(), staging.size()));
    }
    const int flush = rows.Done() ? Z_FINISH : Z_NO_FLUSH;
    const int ret = Z().deflate(&zs, flush);
    if (ret == Z_STREAM_END) break;
    if (ret != Z_OK && ret != Z_BUF_ERROR)
      throw std::runtime_error(std::string("PNG: zlib: ") + (zs.msg ? zs.msg : "deflate failed"));
    if (zs.avail_out == 0) {
      closeChunk();
      openChunk();
    }
  }
  // A stream that ends exactly at a chunk's end leaves no empty IDAT behind: the
  // next chunk is only opened when deflate has more to say.
  closeChunk();
  AppendChunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace kadrix
