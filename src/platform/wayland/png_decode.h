// A quick reader for the PNG files that screenshot portals write: 8 bits per sample,
// RGB or RGBA, not interlaced. It decodes row by row straight into QImage's
// Format_RGB32 layout (B, G, R, X in memory), with no full-picture conversion pass.
// Any other kind of PNG is left to Qt's general reader.
#pragma once

#include <QImage>
#include <cstddef>
#include <stop_token>

namespace kadrix::wayland {

enum class PngDecode {
  Decoded,      // the picture is in `out`
  Unsupported,  // a kind of file this reader leaves to the general one
  Broken,       // damaged, truncated or of a refused size: not a picture to show
};

// The largest picture accepted, in pixels of 4 bytes (4 GiB, Qt's limit as set for
// the portal's picture).
constexpr unsigned long long kMaxPngPixels = (4096ull << 20) / 4;

// Memory for decoding a picture, made ready ahead: the first touch of fresh memory is
// a large part of a decode's time, and can be done while the picture is still awaited.
class PngBuffers {
 public:
  // Allocates and touches the memory for a `width` x `height` picture (an RGB file of
  // that size is inflated into it too). Nothing is kept for a size of 0 or above
  // kMaxPngPixels. Stops touching, keeping what it has, once a stop is requested
  // through `stop`. Throws std::bad_alloc.
  void Reserve(int width, int height, std::stop_token stop = {});

 private:
  friend PngDecode DecodePng(const unsigned char*, size_t, QImage&, PngBuffers*);
  QImage image_;  // Format_RGB32
};

// Decodes the whole PNG file `data` of `size` bytes into `out` (Format_RGB32; an alpha
// channel is dropped, as Qt's conversion of ARGB32 to RGB32 does). Checks every critical chunk's
// CRC and the compressed stream's checksum. Returns Unsupported for a file that is not an 8-bit RGB
// or RGBA, non-interlaced PNG without a transparency chunk, and Broken for a damaged or truncated
// one or a size of 0 or above kMaxPngPixels. `out` is changed only when the result is Decoded.
// `reserved`, if given, lends its memory where it fits the file (its picture then
// becomes `out`). Throws std::bad_alloc when the picture's memory cannot be had.
PngDecode DecodePng(const unsigned char* data, size_t size, QImage& out,
                    PngBuffers* reserved = nullptr);

}  // namespace kadrix::wayland
