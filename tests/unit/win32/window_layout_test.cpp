// The geometry of the Windows windows: where the capture window is made, and the
// settings window's scaling per monitor.
#include "platform/win32/window_layout.h"

#include <gtest/gtest.h>

namespace kadrix::win32 {
namespace {

TEST(CaptureWindowBounds, IsTheRectangleAroundEveryMonitorFromTheStart) {
  const TRect primary{0, 0, 1920, 1080};
  struct Row {
    const char* Name;
    std::vector<TRect> Monitors;
    TRect Expected;
  };
  const Row rows[] = {
      {"one monitor", {primary}, primary},
      // A 4K monitor at 150% left of the primary and a smaller one above it: the window
      // covers all, from its creation, in physical pixels.
      {"left and above",
       {primary, {-3840, -200, 0, 1960}, {0, -768, 1024, 0}},
       {-3840, -768, 1920, 1960}},
      {"an empty monitor rectangle is passed over", {primary, {5000, 0, 5000, 900}}, primary},
      {"no monitor", {}, primary},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(CaptureWindowBounds(row.Monitors, primary), row.Expected);
  }
}

TEST(ScaleToDpi, RoundsAsMulDivAndScalesTheLayoutPerMonitor) {
  EXPECT_EQ(ScaleToDpi(520, 96), 520);
  EXPECT_EQ(ScaleToDpi(520, 144), 780);
  EXPECT_EQ(ScaleToDpi(22, 120), 28);  // 27.5 rounds up
  EXPECT_EQ(ScaleToDpi(-3, 144), -5);  // -4.5 rounds away from zero
  const DesignRect edit{141, 12, 359, 22};
  const DesignRect at192 = ScaleToDpi(edit, 192);
  EXPECT_EQ(at192.X, 282);
  EXPECT_EQ(at192.Y, 24);
  EXPECT_EQ(at192.Width, 718);
  EXPECT_EQ(at192.Height, 44);
  // A window's own DPI first, the system's where the window's is not known.
  EXPECT_EQ(UsableDpi(144, 96), 144);
  EXPECT_EQ(UsableDpi(0, 120), 120);
  EXPECT_EQ(UsableDpi(0, 0), 96);
}

}  // namespace
}  // namespace kadrix::win32
