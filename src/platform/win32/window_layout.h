// The geometry of the Windows windows, apart from the calls that apply it: where the
// capture window is made, and how the settings window's layout, drawn at 96 DPI, is
// scaled for the DPI of the monitor it is on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace kadrix::win32 {

// The capture window's bounds from its creation on: the rectangle around every
// monitor (desktop coordinates, physical pixels), so that the window is never moved
// across monitors of different DPI afterwards; `primary` when there is no usable
// monitor rectangle.
inline TRect CaptureWindowBounds(const std::vector<TRect>& monitors, const TRect& primary) {
  bool any = false;
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  for (const TRect& m : monitors) {
    if (m.Width() <= 0 || m.Height() <= 0) continue;
    if (!any) {
      left = m.Left, top = m.Top, right = m.Right, bottom = m.Bottom;
      any = true;
      continue;
    }
    left = std::min<int64_t>(left, m.Left);
    top = std::min<int64_t>(top, m.Top);
    right = std::max<int64_t>(right, m.Right);
    bottom = std::max<int64_t>(bottom, m.Bottom);
  }
  if (!any || right - left > INT32_MAX || bottom - top > INT32_MAX) return primary;
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
          static_cast<int>(bottom)};
}

// `value` (at 96 DPI) at `dpi`, rounded to the nearest pixel as MulDiv does.
inline int ScaleToDpi(int value, int dpi) {
  const int64_t scaled = int64_t{value} * dpi;
  return static_cast<int>(scaled >= 0 ? (scaled + 48) / 96 : -((-scaled + 48) / 96));
}

// A rectangle given at 96 DPI (left, top, width, height), at `dpi`.
struct DesignRect {
  int X = 0, Y = 0, Width = 0, Height = 0;
};
inline DesignRect ScaleToDpi(const DesignRect& r, int dpi) {
  return {ScaleToDpi(r.X, dpi), ScaleToDpi(r.Y, dpi), ScaleToDpi(r.Width, dpi),
          ScaleToDpi(r.Height, dpi)};
}

// The DPI of a window, its monitor's on systems that scale per monitor, else the
// system's; 96 when neither can be read.
inline int UsableDpi(unsigned windowDpi, unsigned systemDpi) {
  if (windowDpi >= 48 && windowDpi <= 96 * 8) return static_cast<int>(windowDpi);
  if (systemDpi >= 48 && systemDpi <= 96 * 8) return static_cast<int>(systemDpi);
  return 96;
}

}  // namespace kadrix::win32
