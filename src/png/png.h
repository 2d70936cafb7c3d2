// The PNG writer.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/bitmap.h"

namespace kadrix {

// The PNG file of `bitmap`, built in one buffer: signature, IHDR, PLTE (palette
// bitmaps only), IDAT chunks of 65535 data bytes each but the last, IEND, and no
// other chunk. 32- and 24-bit bitmaps become 8-bit RGB (colour type 2; the X byte is
// dropped); 1-, 4- and 8-bit bitmaps become colour type 3 at their own depth with a
// PLTE of 2^depth entries (missing palette entries are written black). Every row is
// Sub-filtered; the rows form one zlib stream made at deflate level 7, window 15,
// memory level 8, default strategy.
// Throws std::invalid_argument for an empty bitmap (width or height not positive),
// a depth other than 1, 4, 8, 24 or 32, a stride shorter than a row, or fewer pixel
// bytes than Stride * Height needs; std::bad_alloc when memory runs out;
// std::runtime_error if zlib fails.
std::vector<uint8_t> EncodePng(const Bitmap& bitmap);

}  // namespace kadrix
