#include "platform/x11/x11_picture.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace kadrix::x11 {

namespace {

int g_firstError = 0;
unsigned long g_trapFrom = 0;  // serial of the first request a trap watches; 0: none

int RecordError(Display*, XErrorEvent* e) {
  if (g_trapFrom != 0 && e->serial >= g_trapFrom && g_firstError == 0) g_firstError = e->error_code;
  return 0;
}

// Widens a channel of `bits` bits to 8 by repeating its bits (5 bits abcde become
// abcdeabc), so that 0 stays 0 and the largest value becomes 255.
inline uint8_t Scale(unsigned long value, int bits) {
  if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
  unsigned long out = 0;
  for (int shift = 8 - bits; shift > -bits; shift -= bits)
    out |= shift >= 0 ? value << shift : value >> -shift;
  return static_cast<uint8_t>(out);
}

struct Channel {
  int shift = 0, bits = 0;
  explicit Channel(unsigned long mask) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    bits = std::popcount(mask);
  }
  uint8_t Of(unsigned long pixel) const {
    if (bits == 0) return 0;
    return Scale((pixel >> shift) & ((1UL << bits) - 1), bits);
  }
};

}  // namespace

void InstallErrorHandler() {
  XSetErrorHandler(RecordError);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  // Errors are told apart by the serial of their request: no round trip here.
  g_firstError = 0;
  g_trapFrom = NextRequest(display_);
}

int ErrorTrap::Check() {
  XSync(display_, False);
  int e = g_firstError;
  g_firstError = 0;
  g_trapFrom = 0;
  return e;
}

void ConvertImage(XImage& image, const PixelFormat& format, Bitmap& out, int dstX, int dstY) {
  const int w = image.width, h = image.height;
  const bool hostLittle = std::endian::native == std::endian::little;
  if (image.bits_per_pixel == 32 && format.RedMask == 0xff0000 && format.GreenMask == 0xff00 &&
      format.BlueMask == 0xff && (image.byte_order == LSBFirst) == hostLittle && hostLittle) {
    // The common case: the server's bytes are already B, G, R, X.
    for (int y = 0; y < h; ++y)
      std::memcpy(out.Row(dstY + y) + static_cast<size_t>(dstX) * 4,
                  image.data + static_cast<size_t>(y) * image.bytes_per_line,
                  static_cast<size_t>(w) * 4);
    return;
  }
  const Channel r(format.RedMask), g(format.GreenMask), b(format.BlueMask);
  for (int y = 0; y < h; ++y) {
    uint8_t* dst = out.Row(dstY + y) + static_cast<size_t>(dstX) * 4;
    for (int x = 0; x < w; ++x, dst += 4) {
      unsigned long p = XGetPixel(&image, x, y);
      dst[0] = b.Of(p);
      dst[1] = g.Of(p);
      dst[2] = r.Of(p);
      dst[3] = 0;
    }
  }
}

PixmapPicture::PixmapPicture(Display* display, Pixmap pixmap, int width, int height,
                             PixelFormat format)
    : display_(display), pixmap_(pixmap), width_(width), height_(height), format_(format) {}

PixmapPicture::~PixmapPicture() {
  XFreePixmap(display_, pixmap_);
  XFlush(display_);
}

Bitmap PixmapPicture::CutOut(const TRect& area) const {
  if (area.Width() <= 0 || area.Height() <= 0) throw PlatformError("Пустая область снимка.");
  Bitmap out = Bitmap::Make(area.Width(), area.Height());
  // Only the part inside the picture is read; the rest stays black.
  const int left = std::max(area.Left, 0), top = std::max(area.Top, 0);
  const int right = std::min(area.Right, width_), bottom = std::min(area.Bottom, height_);
  if (left >= right || top >= bottom) return out;
  const int w = right - left;
  // Read in strips so that the client never holds a second full copy of a big cut-out.
  const int strip = std::max(1, static_cast<int>((8u << 20) / (static_cast<unsigned>(w) * 4)));
  for (int y = top; y < bottom; y += strip) {
    const int h = std::min(strip, bottom - y);
    ErrorTrap trap(display_);
    XImage* image = XGetImage(display_, pixmap_, left, y, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    trap.Check();
    if (!image) throw PlatformError("Не удалось прочитать изображение экрана.");
    ConvertImage(*image, format_, out, left - area.Left, y - area.Top);
    XDestroyImage(image);
  }
  return out;
}

std::unique_ptr<PixmapPicture> CopyRoot(Display* display, int screen, int x, int y, int width,
                                        int height) {
  if (width <= 0 || height <= 0) throw PlatformError("Не найден ни один монитор.");
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (width > 32767 || height > 32767)
    throw PlatformError("Рабочий стол слишком велик для снимка (" + size + ").");
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  if ((visual->c_class != TrueColor && visual->c_class != DirectColor) || depth < 15)
    throw PlatformError("Режим экрана не поддерживается (глубина цвета " + std::to_string(depth) +
                        " бит).");
  PixelFormat format{visual->red_mask, visual->green_mask, visual->blue_mask, depth};
  Window root = RootWindow(display, screen);

  // All of it goes out in one batch and is checked with one round trip: a pixmap the
  // server could not allocate fails with BadAlloc first, whatever follows it.
  ErrorTrap trap(display);
  Pixmap pixmap = XCreatePixmap(display, root, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), static_cast<unsigned>(depth));
  XGCValues values{};
  values.subwindow_mode = IncludeInferiors;
  values.graphics_exposures = False;
  values.foreground = BlackPixel(display, screen);
  GC gc = XCreateGC(display, pixmap, GCSubwindowMode | GCGraphicsExposures | GCForeground, &values);
  // Parts of the rectangle beyond the root (a monitor the screen does not cover) are black.
  const int rootW = DisplayWidth(display, screen), rootH = DisplayHeight(display, screen);
  if (x < 0 || y < 0 || x + width > rootW || y + height > rootH)
    XFillRectangle(display, pixmap, gc, 0, 0, static_cast<unsigned>(width),
                   static_cast<unsigned>(height));
  XCopyArea(display, root, pixmap, gc, x, y, static_cast<unsigned>(width),
            static_cast<unsigned>(height), 0, 0);
  XFreeGC(display, gc);
  if (int e = trap.Check()) {
    // A pixmap that was never made answers BadPixmap here, which nobody waits for.
    XFreePixmap(display, pixmap);
    XFlush(display);
    if (e == BadAlloc)
      throw PlatformError("Не хватает памяти X-сервера для снимка рабочего стола (" + size + ").");
    throw PlatformError("Не удалось прочитать изображение экрана.");
  }
  return std::make_unique<PixmapPicture>(display, pixmap, width, height, format);
}

}  // namespace kadrix::x11
