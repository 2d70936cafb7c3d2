// The PNG writer. (API pinned here; the implementation comes with the writer.)
#pragma once

#include <cstdint>
#include <vector>

#include "platform/bitmap.h"

namespace kadrix {

// The PNG file of `bitmap`, built in one buffer.
std::vector<uint8_t> EncodePng(const Bitmap& bitmap);

}  // namespace kadrix
