// Each output's own pixels on wlroots compositors (sway and others), through the
// wlr-screencopy protocol: exact physical pixels per output, whatever its scale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kadrix::wayland {

struct OutputPixels {
  std::string Name;  // the output's name (e.g. "HDMI-A-1"), as Qt's screens have it
  int Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;  // Width * Height, top row first, 0xFFRRGGBB
};

// Captures every output of the compositor (no cursor) on a connection of its own,
// waiting at most `timeoutMs` in all. Returns an empty list when the compositor does
// not offer the protocol or its outputs have no names (older than wl_output 4). Throws
// PlatformError when a capture fails or the pixels come in a format it does not read.
std::vector<OutputPixels> CaptureOutputsDirectly(int timeoutMs);

}  // namespace kadrix::wayland
