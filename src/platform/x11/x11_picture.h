// The frozen picture of the desktop as a server-side pixmap, and the reading back of
// its cut-outs into 32-bit BGRX bitmaps.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/platform.h"

namespace kadrix::x11 {

// Xlib's default error handler ends the process; this one records the error so that
// the calls that can fail (a huge pixmap, a vanished window) are checked with
// ErrorTrap. Installed once per process.
void InstallErrorHandler();

// Brackets requests whose errors matter: Check() waits for the server and answers the
// first error code raised since construction (0: none).
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  int Check();

 private:
  Display* display_;
};

// How the pixels of a drawable are laid out; only TrueColor and DirectColor visuals of
// depth 15 and more are read.
struct PixelFormat {
  unsigned long RedMask = 0, GreenMask = 0, BlueMask = 0;
  int Depth = 0;
};

// Converts `image` (a ZPixmap read from a drawable of `format`) into rows
// dstY.. of `out` (32 bpp, BGRX) starting at column dstX.
void ConvertImage(XImage& image, const PixelFormat& format, Bitmap& out, int dstX, int dstY);

class PixmapPicture : public ScreenPicture {
 public:
  // Takes ownership of `pixmap`.
  PixmapPicture(Display* display, Pixmap pixmap, int width, int height, PixelFormat format);
  ~PixmapPicture() override;
  PixmapPicture(const PixmapPicture&) = delete;
  PixmapPicture& operator=(const PixmapPicture&) = delete;

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  Bitmap CutOut(const TRect& area) const override;

  Pixmap Handle() const { return pixmap_; }

 private:
  Display* display_;
  Pixmap pixmap_;
  int width_, height_;
  PixelFormat format_;
};

// Copies the root-window rectangle (x, y, width, height) into a new pixmap, with the
// windows on it as they are shown. Throws PlatformError (too big, odd depth, ...).
std::unique_ptr<PixmapPicture> CopyRoot(Display* display, int screen, int x, int y,
                                        int width, int height);

}  // namespace kadrix::x11
