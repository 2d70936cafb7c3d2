// The check of a PNG file before it is sent: the same walk of its chunks that the
// upload endpoint makes (server/sshots/load.php), so that a file the endpoint would
// refuse is refused here before anything goes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kadrix {

// The endpoint's default bound on an upload, in bytes (20 MiB).
constexpr uint64_t kMaxUploadBytes = 20u * 1024 * 1024;
// The endpoint's bound on a picture's pixels, width times height (2^28).
constexpr uint64_t kMaxUploadPixels = uint64_t{1} << 28;
// The endpoint's bound on the number of chunks of one file.
constexpr size_t kMaxPngChunks = 65536;

struct PngShape {
  bool Whole = false;  // the file passed every check below
  bool TooManyPixels = false;  // not Whole for this: IHDR names more than kMaxUploadPixels
  int32_t Width = 0;   // from IHDR, when Whole
  int32_t Height = 0;
};

// Whether `bytes` are a whole, well-formed PNG: the signature; IHDR first, 13 bytes,
// with a legal depth for its colour type, compression and filter 0, interlace 0 or 1,
// and 1 to 2^31-1 pixels each way, at most kMaxUploadPixels in all; every chunk's
// length (at most 2^31-1) and CRC right and its type four ASCII letters; PLTE at most
// once, before the image data, only for colour types that take one, a whole number of
// entries up to 256; one run of IDAT chunks (after PLTE for colour type 3); no unknown
// critical chunk; at most kMaxPngChunks chunks; IEND last, empty, after the image data,
// and nothing after it. The compressed data itself is not inflated. Never throws.
PngShape CheckPng(std::span<const uint8_t> bytes);

}  // namespace kadrix
