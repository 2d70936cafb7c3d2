// The Linux desktop of a Wayland session. The picture is taken before any window of
// ours exists: read from each output where the compositor lets us (wlroots: sway and
// others; begun as the module starts, beside Qt's own start), from KWin itself on KDE
// (asked at the program's start), otherwise, and wherever those fail, from the
// desktop portal (GNOME may first ask the user). Then one
// full-screen window per output shows that output's part of it, device pixel for
// picture pixel, painted straight into the window's buffer. The window where a button
// goes down receives the rest of the drag (Wayland's implicit grab) in its own
// coordinates, which are mapped to the desktop's; the outline and the upload's progress
// bar are drawn in every window that they cross, repainting only their own pixels.
// Escape reaches us through the key events of whichever capture window has the
// keyboard (the one made active when they are shown).
#include <wayland-client-core.h>

#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QCursor>
#include <QExposeEvent>
#include <QKeyEvent>
#include <QFileInfo>
#include <QHideEvent>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QResizeEvent>
#include <QScreen>
#include <QElapsedTimer>
#include <QTimer>
#include <QTranslator>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/progress_look.h"
#include "platform/qtui/error_box.h"
#include "platform/text.h"
#include "platform/wayland/layout.h"
#include "platform/wayland/kwin_screenshot.h"
#include "platform/wayland/portal_capture.h"
#include "platform/wayland/screencopy.h"
#include "platform/wayland/wayland_module.h"
#include "platform/wayland/wl_copy.h"
#include "platform/x11/x11_internal.h"

namespace kadrix::wayland {
namespace {

constexpr int kPortalTimeoutMs = 60000;  // GNOME's first call waits for the user
constexpr int kDirectTimeoutMs = 5000;
constexpr int kKWinWaitMs = 6000;  // beyond the request's own bound, which ends it first
// A message box that has not got the keyboard this long after it is on the screen (or
// that is still not on the screen after kBoxExposeMs) gets it by the capture windows
// stepping aside; checked every kBoxCheckMs.
constexpr int kBoxFocusMs = 300;
constexpr int kBoxExposeMs = 3000;
constexpr int kBoxCheckMs = 50;
constexpr QRgb kEmpty = 0xFFF0F0F0;  // where no picture is (a window before it)
constexpr QRgb kOutline = 0xFFFFFFFF;

QString ToQString(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

TRect Normalised(const TRect& r) {
  return {std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
          std::max(r.Top, r.Bottom)};
}

// The frozen desktop: a copy of the portal's picture, `Area` its place in desktop
// coordinates.
class WaylandPicture final : public ScreenPicture {
 public:
  WaylandPicture(QImage image, const TRect& area) : image_(std::move(image)), area_(area) {}
  int Width() const override { return image_.width(); }
  int Height() const override { return image_.height(); }
  const QImage& Image() const { return image_; }
  const TRect& Area() const { return area_; }

  Bitmap CutOut(const TRect& area) const override {
    if (area.Left < 0 || area.Top < 0 || area.Right > image_.width() ||
        area.Bottom > image_.height() || area.Width() <= 0 || area.Height() <= 0)
      throw PlatformError("Область вне снимка экрана.");
    Bitmap out = Bitmap::Make(area.Width(), area.Height(), 32);
    for (int y = 0; y < area.Height(); ++y) {
      const auto* src = reinterpret_cast<const uint32_t*>(image_.constScanLine(area.Top + y));
      std::memcpy(out.Row(y), src + area.Left, static_cast<size_t>(area.Width()) * 4);
    }
    return out;
  }

 private:
  QImage image_;  // Format_RGB32: B, G, R, X in memory, as Bitmap's 32 bits
  TRect area_;
};

class WaylandApplication;

// One output's full-screen window.
class CaptureWindow final : public QWindow {
 public:
  CaptureWindow(WaylandApplication& owner, size_t output, QScreen* screen)
      : owner_(owner), output_(output), store_(this) {
    setScreen(screen);
    setFlags(Qt::Window | Qt::FramelessWindowHint);
    setSurfaceType(QSurface::RasterSurface);
    setTitle(QStringLiteral("Form1"));
    setCursor(Qt::CrossCursor);
    setGeometry(screen->geometry());
    connect(this, &QWindow::screenChanged, this, [this] { RepaintAll(); });
  }

  size_t Output() const { return output_; }

  // Repaints `strips` (device pixels) or, when the scale changed since the last
  // paint, everything; at the next frame.
  void RepaintDevice(const std::vector<TRect>& strips);
  void RepaintAll() {
    dirty_ = QRegion(QRect(QPoint(), size()));
    SchedulePaint();
  }
  // Paints what is waiting, now.
  void Paint();
  // The scale the window was last painted at differs from its scale now (Qt may draw
  // the first frame at scale 1 on a scale-2 output and learn the scale afterwards).
  bool StaleScale() const { return painted_ && paintedScale_ != devicePixelRatio(); }

 protected:
  bool event(QEvent* e) override;
  void exposeEvent(QExposeEvent*) override;
  void resizeEvent(QResizeEvent*) override { RepaintAll(); }
  // A window shown again gets a new surface: it is painted anew then.
  void hideEvent(QHideEvent*) override { painted_ = false; }
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void SchedulePaint();
  // Before the picture: has the backing store make its buffer and touch its memory
  // (slow on some machines) while the picture is awaited. Nothing is shown: the
  // buffer reaches the compositor only with the first flush.
  void ReserveBuffer();

  WaylandApplication& owner_;
  size_t output_;
  QBackingStore store_;
  QRegion dirty_;
  bool painted_ = false;
  qreal paintedScale_ = 0;
  QSize paintedSize_;  // the window's size at the last paint
  bool reserved_ = false;
};

class WaylandApplication final : public Application, public Desktop {
 public:
  WaylandApplication(int& argc, char** argv, std::string programPath,
                     std::unique_ptr<PortalRequest> screenshot,
                     std::unique_ptr<KWinScreenshot> kwin,
                     std::future<std::vector<OutputPixels>> copied)
      : app_(*new QApplication(argc, argv)),
        programPath_(std::move(programPath)),
        screenshot_(std::move(screenshot)),
        kwin_(std::move(kwin)),
        copied_(std::move(copied)) {
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QStringLiteral("kadrix"));
    translated_ = translator_.load(QStringLiteral("qtbase_ru"),
                                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
                  QCoreApplication::installTranslator(&translator_);
  }

  ~WaylandApplication() override {
    *alive_ = false;
    windows_.clear();
  }  // the application object stays (app_)

  Desktop& GetDesktop() override { return *this; }

  int Run(WindowEvents& events) override {
    events_ = &events;
    quit_ = false;
    Guard([&] { events.Show(); });
    if (!picture_) windows_.clear();  // opened for a picture that did not come
    if (!quit_ && picture_) {
      CreateWindows();
      // Qt may learn an output's scale only after the first frame; look again for a
      // while and repaint a window whose scale has changed.
      QTimer scaleWatch;
      int ticks = 0;
      QObject::connect(&scaleWatch, &QTimer::timeout, [&] {
        for (auto& w : windows_)
          if (w->StaleScale()) w->RepaintAll();
        if (++ticks >= 40) scaleWatch.stop();
      });
      scaleWatch.start(50);
      if (!quit_) app_.exec();
    }
    *alive_ = false;
    windows_.clear();
    events_ = nullptr;
    return 0;
  }

  // Desktop

  std::vector<TRect> Monitors() override {
    Capture();
    std::vector<TRect> out;
    for (size_t i = 0; i < layout_->Outputs().size(); ++i) {
      TRect r = layout_->DesktopRect(i);
      if (r.Width() > 0 && r.Height() > 0) out.push_back(r);
    }
    return out;
  }

  std::unique_ptr<ScreenPicture> ReadScreen(const TRect& area) override {
    Capture();
    const TRect bounds = layout_->DesktopBounds();
    if (area.Width() <= 0 || area.Height() <= 0) throw PlatformError("Пустая область экрана.");
    // The portal gives the whole layout; the part asked for is copied out of it and
    // whatever lies outside every output stays black.
    QImage image(area.Width(), area.Height(), QImage::Format_RGB32);
    if (image.isNull()) throw std::bad_alloc();
    if (area == bounds) {
      image = captured_;
    } else {
      image.fill(0xFF000000);
      QPainter p(&image);
      p.drawImage(QPoint(bounds.Left - area.Left, bounds.Top - area.Top), captured_);
    }
    return std::make_unique<WaylandPicture>(std::move(image), area);
  }

  void ShowPicture(const ScreenPicture& picture, const TRect*) override {
    const auto* own = dynamic_cast<const WaylandPicture*>(&picture);
    if (!own) throw PlatformError("Чужой снимок экрана.");
    // Every output shows its own part, so the bounds are those of the picture.
    picture_ = own;
    for (auto& w : windows_) w->RepaintAll();
  }

  void ShowFrame(const TRect* frame) override {
    std::optional<TRect> next;
    if (frame) {
      TRect r = Normalised(*frame);
      if (r.Width() > 0 && r.Height() > 0) next = r;
    }
    if (next == frame_) return;
    for (auto& w : windows_) {
      const WindowMapping m = Mapping(*w);
      const QSize device = DeviceSize(*w);
      std::vector<TRect> strips;
      if (frame_) strips = m.OutlineStrips(*frame_, device.width(), device.height());
      if (next) {
        std::vector<TRect> more = m.OutlineStrips(*next, device.width(), device.height());
        strips.insert(strips.end(), more.begin(), more.end());
      }
      if (!strips.empty()) w->RepaintDevice(strips);
    }
    frame_ = next;
  }

  void ShowProgress(const TRect* bar, int filled) override {
    std::optional<Bar> next;
    if (bar) {
      const TRect r = Normalised(*bar);
      if (r.Width() > 0 && r.Height() > 0) next = Bar{r, std::clamp(filled, 0, r.Width())};
    }
    if (next == bar_) return;
    for (auto& w : windows_) {
      const WindowMapping m = Mapping(*w);
      const QSize device = DeviceSize(*w);
      std::vector<TRect> parts;
      for (const std::optional<Bar>& b : {bar_, next}) {
        if (!b) continue;
        const TRect p = m.DeviceArea(b->Rect, device.width(), device.height());
        if (p.Width() > 0) parts.push_back(p);
      }
      if (!parts.empty()) w->RepaintDevice(parts);
    }
    bar_ = next;
  }

  void Quit() override {
    quit_ = true;
    HideWindows();
    app_.exit(0);
  }

  void SetClipboardText(const std::u16string& text) override { HandToWlCopy(Utf16ToUtf8(text)); }

  void SetClipboardPicture(const std::vector<uint8_t>& png, const Bitmap&) override {
    HandPictureToWlCopy(png.data(), png.size());
  }

  void OpenLink(const std::u16string& link) override { x11::SpawnOpenLink(link); }

  void ShowMessage(const std::u16string& text) override { Box(u"Ошибка", text); }

  void ReportError(const std::u16string& text) override {
    Box(ApplicationTitle(Utf8ToUtf16(programPath_)), text);
  }

  void Post(std::function<void()> task) override {
    std::shared_ptr<std::atomic<bool>> alive = alive_;
    QMetaObject::invokeMethod(
        &app_,
        [alive, task = std::move(task)] {
          if (*alive) task();
        },
        Qt::QueuedConnection);
  }

  void SetBusy(bool busy) override {
    for (auto& w : windows_) w->setCursor(busy ? Qt::BusyCursor : Qt::CrossCursor);
  }

  void HideWindow() override {
    hiddenForGood_ = true;
    HideWindows();
  }

  // For the windows

  void Press(size_t output, Qt::MouseButton b, QPointF at) {
    if (const auto button = ButtonOf(b)) {
      const TPoint p = layout_->ToDesktop(output, at.x(), at.y());
      Guard([&] { events_->MouseDown(*button, p.X, p.Y); });
    }
  }
  void Move(size_t output, QPointF at) {
    const TPoint p = layout_->ToDesktop(output, at.x(), at.y());
    Guard([&] { events_->MouseMove(p.X, p.Y); });
  }
  void Release(size_t output, Qt::MouseButton b, QPointF at) {
    if (const auto button = ButtonOf(b)) {
      const TPoint p = layout_->ToDesktop(output, at.x(), at.y());
      Guard([&] { events_->MouseUp(*button, p.X, p.Y); });
    }
  }
  void CloseRequest() {
    Guard([&] { events_->CloseRequest(); });
  }
  void Escape() {
    Guard([&] { events_->EscapePressed(); });
  }

  bool HasPicture() const { return picture_ != nullptr; }

  WindowMapping Mapping(const CaptureWindow& w) const {
    return WindowMapping(layout_->DesktopRect(w.Output()), layout_->Scale(), w.devicePixelRatio());
  }

  // Fills device pixels `rect` of `image` (the window's buffer) with what the window
  // shows there: its part of the picture and the outline.
  void Render(const CaptureWindow& w, QImage& image, const QRect& rect) const {
    const WindowMapping m = Mapping(w);
    const QImage* pic = picture_ ? &picture_->Image() : nullptr;
    const TRect area = picture_ ? picture_->Area() : TRect{};
    std::vector<int> columns;  // picture column of each device column, -1 where none
    for (int v = rect.top(); v <= rect.bottom(); ++v) {
      auto* dst = reinterpret_cast<QRgb*>(image.scanLine(v));
      const int left = rect.left(), right = rect.right() + 1;
      if (pic && m.OneToOne()) {
        // Device pixel for picture pixel: copy the part of the row the picture has.
        const TPoint first = m.PictureAt(left, v);
        const int y = first.Y - area.Top;
        int u = left;
        for (; u < right; ++u) {
          const int x = first.X + (u - left) - area.Left;
          if (y >= 0 && y < pic->height() && x >= 0 && x < pic->width()) break;
          dst[u] = kEmpty;
        }
        if (u < right && y >= 0 && y < pic->height()) {
          const int x0 = first.X + (u - left) - area.Left;
          const int n = std::min(right - u, pic->width() - x0);
          std::memcpy(dst + u, reinterpret_cast<const QRgb*>(pic->constScanLine(y)) + x0,
                      static_cast<size_t>(n) * 4);
          u += n;
        }
        for (; u < right; ++u) dst[u] = kEmpty;
      } else if (!pic) {
        std::fill(dst + left, dst + right, kEmpty);
      } else {
        // The mapping is the same for every row: its picture columns are looked up once.
        if (columns.empty()) {
          columns.resize(static_cast<size_t>(right - left));
          for (int u = left; u < right; ++u) {
            const int x = m.PictureAt(u, 0).X - area.Left;
            columns[static_cast<size_t>(u - left)] = x >= 0 && x < pic->width() ? x : -1;
          }
        }
        const int y = m.PictureAt(left, v).Y - area.Top;
        if (y < 0 || y >= pic->height()) {
          std::fill(dst + left, dst + right, kEmpty);
          continue;
        }
        const auto* src = reinterpret_cast<const QRgb*>(pic->constScanLine(y));
        for (int u = left; u < right; ++u) {
          const int x = columns[static_cast<size_t>(u - left)];
          dst[u] = x >= 0 ? src[x] | 0xFF000000 : kEmpty;
        }
      }
    }
    if (frame_) {
      for (const TRect& s : m.OutlineStrips(*frame_, image.width(), image.height())) {
        const QRect strip = QRect(s.Left, s.Top, s.Width(), s.Height()).intersected(rect);
        for (int v = strip.top(); v <= strip.bottom(); ++v) {
          auto* dst = reinterpret_cast<QRgb*>(image.scanLine(v));
          std::fill(dst + strip.left(), dst + strip.right() + 1, kOutline);
        }
      }
    }
    if (bar_) {
      // Above the outline where they meet. Each device pixel takes the colour of the
      // bar's pixel that it shows (the nearest one at the bar's edge).
      const TRect& b = bar_->Rect;
      const TRect a = m.DeviceArea(b, image.width(), image.height());
      const QRect part = QRect(a.Left, a.Top, a.Width(), a.Height()).intersected(rect);
      for (int v = part.top(); v <= part.bottom(); ++v) {
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(v));
        const int y = std::clamp(m.PictureAt(part.left(), v).Y, b.Top, b.Bottom - 1);
        for (int u = part.left(); u <= part.right(); ++u) {
          const int x = std::clamp(m.PictureAt(u, v).X, b.Left, b.Right - 1);
          dst[u] = 0xFF000000 | ProgressPixel(b, bar_->Filled, x, y);
        }
      }
    }
  }

 private:
  static std::optional<TMouseButton> ButtonOf(Qt::MouseButton b) {
    switch (b) {
      case Qt::LeftButton:
        return TMouseButton::mbLeft;
      case Qt::RightButton:
        return TMouseButton::mbRight;
      case Qt::MiddleButton:
        return TMouseButton::mbMiddle;
      default:
        return std::nullopt;
    }
  }

  static QSize DeviceSize(const CaptureWindow& w) {
    const qreal s = w.devicePixelRatio();
    return QSize(qRound(w.width() * s), qRound(w.height() * s));
  }

  // Takes the picture once, before any window of ours is on the screen, and fixes the
  // layout at the picture's scale.
  void Capture() {
    if (layout_) return;
    screens_ = QGuiApplication::screens();
    std::vector<Output> outputs;
    size_t primary = 0;
    for (QScreen* s : screens_) {
      if (s == QGuiApplication::primaryScreen()) primary = outputs.size();
      const QRect g = s->geometry();
      outputs.push_back(
          {{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()}, s->devicePixelRatio()});
    }
    PictureLayout logical(outputs, primary, 1.0);
    const TRect bounds = logical.LogicalBounds();
    if (bounds.Width() <= 0 || bounds.Height() <= 0)
      throw PlatformError("Не найдено ни одного монитора.");
    QImage image;
    try {
      bool direct = false;
      if (copied_.valid()) {
        std::vector<OutputPixels> pixels;
        try {
          pixels = copied_.get();
        } catch (const PlatformError&) {
          // The portal is asked instead.
        }
        direct = ComposeOutputs(outputs, primary, pixels, image);
      }
      if (!direct && kwin_) {
        // The windows get ready while KWin's pixels come (they show only with them).
        PrepareWindows();
        direct = TakeFromKWin(bounds, image);
      }
      if (!direct) {
        std::unique_ptr<PortalRequest> request =
            screenshot_ ? std::move(screenshot_) : StartPortalRequest();
        const bool prepared = !windows_.empty();
        image = CaptureThroughPortal(
            std::move(request), kPortalTimeoutMs,
            [this, prepared] {
              if (!prepared) PrepareWindows();
            },
            ExpectedSize(outputs, primary));
      }
    } catch (...) {
      windows_.clear();  // no picture: the messages belong to no window of ours
      throw;
    }
    const double scale = ImageScale(bounds, image.width(), image.height());
    if (scale <= 0) throw PlatformError("Снимок экрана не совпадает с расположением мониторов.");
    PictureLayout layout(std::move(outputs), primary, scale);
    const TRect desktop = layout.DesktopBounds();
    if (image.width() != desktop.Width() || image.height() != desktop.Height()) {
      // A pixel of rounding: keep the picture's own size, black where it is short.
      QImage fitted(desktop.Width(), desktop.Height(), QImage::Format_RGB32);
      if (fitted.isNull()) throw std::bad_alloc();
      fitted.fill(0xFF000000);
      QPainter(&fitted).drawImage(QPoint(0, 0), image);
      image = std::move(fitted);
    }
    captured_ = std::move(image);
    layout_.emplace(std::move(layout));
  }

  // KWin's picture of the whole layout, when it gives one that fits it (at one scale:
  // its largest, each output's pixels in their place). False where KWin refused (no
  // desktop file grants us its interface), lacks the call, failed or sent something
  // else: the portal is asked then.
  bool TakeFromKWin(const TRect& logicalBounds, QImage& image) {
    std::unique_ptr<KWinScreenshot> kwin = std::move(kwin_);
    auto picture = std::make_unique<KWinPicture>();
    std::string why;
    if (!kwin->Take(kKWinWaitMs, *picture, why)) return false;
    if (ImageScale(logicalBounds, picture->Width, picture->Height) <= 0) return false;
    const int w = picture->Width, h = picture->Height;
    uchar* bits = reinterpret_cast<uchar*>(picture->Pixels.data());
    // The pixels stay where they were read: the image owns them from here.
    QImage wrapped(
        bits, w, h, w * 4, QImage::Format_RGB32,
        [](void* p) { delete static_cast<KWinPicture*>(p); }, picture.get());
    if (wrapped.isNull()) return false;
    picture.release();
    image = std::move(wrapped);
    return true;
  }

  // The size of the portal's picture of these outputs, as far as it can be told ahead.
  static QSize ExpectedSize(const std::vector<Output>& outputs, size_t primary) {
    const TRect r = PictureLayout(outputs, primary, PictureScale(outputs)).DesktopBounds();
    return QSize(r.Width(), r.Height());
  }

  // The picture of the layout at its largest scale from each output's own pixels (a
  // lower-scale output's repeated, where the portal's picture would have them blurred),
  // matched to Qt's screens by name; false when they do not match (an output came or
  // went meanwhile, or is rotated).
  bool ComposeOutputs(const std::vector<Output>& outputs, size_t primary,
                      const std::vector<OutputPixels>& pixels, QImage& image) {
    if (pixels.empty() || pixels.size() != static_cast<size_t>(screens_.size())) return false;
    const PictureLayout layout(outputs, primary, PictureScale(outputs));
    const TRect bounds = layout.DesktopBounds();
    QImage picture(bounds.Width(), bounds.Height(), QImage::Format_RGB32);
    if (picture.isNull()) throw std::bad_alloc();
    picture.fill(0xFF000000);
    for (size_t i = 0; i < outputs.size(); ++i) {
      const std::string name = screens_[static_cast<qsizetype>(i)]->name().toStdString();
      const auto px = std::find_if(pixels.begin(), pixels.end(),
                                   [&](const OutputPixels& p) { return p.Name == name; });
      const Output& o = outputs[i];
      // A rotated output or another mismatch: not ours to guess.
      if (px == pixels.end() || px->Width != qRound(o.Logical.Width() * o.Scale) ||
          px->Height != qRound(o.Logical.Height() * o.Scale))
        return false;
      TRect r = layout.DesktopRect(i);
      r = {r.Left - bounds.Left, r.Top - bounds.Top, r.Right - bounds.Left, r.Bottom - bounds.Top};
      PlaceOutput(reinterpret_cast<uint32_t*>(picture.bits()),
                  static_cast<size_t>(picture.bytesPerLine() / 4), r, px->Pixels.data(), px->Width,
                  px->Height);
    }
    image = std::move(picture);
    return true;
  }

  // Opens every output's full-screen window while the portal takes the picture, so that
  // Qt's first-window work and the compositor's configure round trips overlap the wait.
  // A Wayland window is on the screen only once it has a buffer, and these get their
  // first one when the picture is there (Paint waits for it): nothing of ours covers
  // the desktop, or a question the desktop asks first, before the picture is taken.
  void PrepareWindows() {
    windows_.clear();
    for (size_t i = 0; i < static_cast<size_t>(screens_.size()); ++i) {
      const QRect g = screens_[static_cast<qsizetype>(i)]->geometry();
      if (g.width() <= 0 || g.height() <= 0) continue;
      windows_.push_back(std::make_unique<CaptureWindow>(*this, i, screens_[i]));
    }
    for (auto& w : windows_) w->showFullScreen();
  }

  void CreateWindows() {
    if (windows_.empty()) PrepareWindows();
    std::erase_if(windows_, [&](const std::unique_ptr<CaptureWindow>& w) {
      const TRect r = layout_->DesktopRect(w->Output());
      return r.Width() <= 0 || r.Height() <= 0;
    });
    for (auto& w : windows_)
      if (!w->isVisible()) w->showFullScreen();
    TakeKeyboard();
  }

  // Asks for the keyboard for the capture window under the pointer (else the first):
  // Escape must reach us. Compositors that hand the focus to a new window anyway
  // (sway) leave it as it is.
  void TakeKeyboard() {
    for (auto& w : windows_)
      if (w->isVisible() && w->geometry().contains(QCursor::pos(w->screen()))) {
        w->requestActivate();
        return;
      }
    for (auto& w : windows_)
      if (w->isVisible()) {
        w->requestActivate();
        return;
      }
  }

 public:
  // Paints every window's waiting parts once the current event is handled: one paint
  // for a burst of moves, without waiting for the compositor's next frame.
  void SchedulePaint() {
    if (paintScheduled_) return;
    paintScheduled_ = true;
    QTimer::singleShot(0, &app_, [this] {
      paintScheduled_ = false;
      for (auto& w : windows_) w->Paint();
    });
  }

 private:
  // Windows opened before the picture are not on the screen until it is there.
  bool AnyWindowVisible() const {
    if (!picture_) return false;
    for (auto& w : windows_)
      if (w->isVisible()) return true;
    return false;
  }

  void HideWindows() {
    for (auto& w : windows_)
      if (w->isVisible()) w->hide();
  }

  // The window the box belongs to: the one that has the focus (a dialog on another
  // output would not get it), else the one under the pointer, else the first.
  QWindow* Owner() const {
    if (!picture_) return nullptr;
    for (auto& w : windows_)
      if (w->isVisible() && w.get() == QGuiApplication::focusWindow()) return w.get();
    for (auto& w : windows_)
      if (w->isVisible() && w->geometry().contains(QCursor::pos(w->screen()))) return w.get();
    for (auto& w : windows_)
      if (w->isVisible()) return w.get();
    return nullptr;
  }

  void Box(const std::u16string& caption, const std::u16string& text) {
    try {
      QMessageBox box;
      qtui::SetUpErrorBox(box, ToQString(caption), ToQString(text), translated_);
      if (QWindow* owner = Owner()) {
        // A dialog of the full-screen window is shown above it by the compositor.
        box.winId();
        if (QWindow* handle = box.windowHandle()) handle->setTransientParent(owner);
      }
      box.show();
      box.raise();
      box.activateWindow();
      // Some compositors (sway) show a dialog of a full-screen window above it but leave
      // the keyboard with the full-screen window, where Return would not reach the box.
      // A box that has not got the focus soon after it is on the screen gets it by the
      // capture windows leaving the screen until it is closed. "Soon" counts from the
      // box's exposure: on a busy machine the compositor maps it later than that after
      // the show, and would be given no time to focus it.
      bool tookWindowsAway = false;
      QElapsedTimer sinceShow;
      sinceShow.start();
      qint64 exposedAt = -1;
      QTimer focusCheck;
      focusCheck.setInterval(kBoxCheckMs);
      QObject::connect(&focusCheck, &QTimer::timeout, &box, [&] {
        if (box.isActiveWindow() || !AnyWindowVisible()) {
          focusCheck.stop();
          return;
        }
        const QWindow* handle = box.windowHandle();
        if (exposedAt < 0 && handle && handle->isExposed()) exposedAt = sinceShow.elapsed();
        const bool late = exposedAt >= 0 ? sinceShow.elapsed() - exposedAt >= kBoxFocusMs
                                         : sinceShow.elapsed() >= kBoxExposeMs;
        if (!late) return;
        focusCheck.stop();
        HideWindows();
        tookWindowsAway = true;
      });
      focusCheck.start();
      box.exec();
      if (tookWindowsAway && !quit_ && !hiddenForGood_) {
        for (auto& w : windows_) w->showFullScreen();
        TakeKeyboard();
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s (%s)\n", Utf16ToUtf8(caption).c_str(), Utf16ToUtf8(text).c_str(),
                   e.what());
    }
  }

  template <class F>
  void Guard(F&& f) {
    if (!events_) return;
    try {
      f();
    } catch (...) {
      ReportCurrentError(*this);
    }
  }

  // Never deleted: Qt 6.4's Wayland client can deadlock taking its display apart (its
  // event thread waits in wl_display_read_events for a read prepared on the main
  // thread, which waits for that thread to end), and the program hung at its exit
  // after its work was done. This object lives until the process ends, which closes
  // the connection and everything on it; our own windows and files are gone before.
  QApplication& app_;
  QTranslator translator_;
  bool translated_ = false;
  std::string programPath_;
  // The portal's request sent at the program's start, until the capture takes it.
  std::unique_ptr<PortalRequest> screenshot_;
  // The request to KWin sent at the program's start instead, in a KDE session.
  std::unique_ptr<KWinScreenshot> kwin_;
  // Each output's pixels, read since the module's start where the compositor allows it
  // (no portal request is sent then, unless they do not fit the layout).
  std::future<std::vector<OutputPixels>> copied_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  QList<QScreen*> screens_;
  std::optional<PictureLayout> layout_;
  QImage captured_;
  const WaylandPicture* picture_ = nullptr;
  std::optional<TRect> frame_;
  struct Bar {
    TRect Rect;  // desktop coordinates, normalised
    int Filled;  // its first columns shown as done
    friend bool operator==(const Bar&, const Bar&) = default;
  };
  std::optional<Bar> bar_;
  std::vector<std::unique_ptr<CaptureWindow>> windows_;
  WindowEvents* events_ = nullptr;
  bool quit_ = false;
  bool paintScheduled_ = false;
  bool hiddenForGood_ = false;  // HideWindow: the capture windows do not come back
};

void CaptureWindow::SchedulePaint() {
  owner_.SchedulePaint();
}

bool CaptureWindow::event(QEvent* e) {
  if (e->type() == QEvent::UpdateRequest) {
    Paint();
    return true;
  }
  return QWindow::event(e);
}

void CaptureWindow::exposeEvent(QExposeEvent*) {
  if (!isExposed()) return;
  const QRect whole(QPoint(), size());
  if (!owner_.HasPicture()) {
    dirty_ = QRegion(whole);  // painted when the picture is there
    ReserveBuffer();
    return;
  }
  if (painted_ && paintedScale_ == devicePixelRatio() && paintedSize_ == size() &&
      dirty_.isEmpty()) {
    // The buffer still holds the whole picture at this size and scale: show it again
    // rather than painting it anew, which would keep the event loop from the input.
    store_.flush(whole);
    return;
  }
  dirty_ = QRegion(whole);
  Paint();
}

void CaptureWindow::ReserveBuffer() {
  if (reserved_) return;
  reserved_ = true;
  const QRect whole(QPoint(), size());
  store_.resize(size());
  store_.beginPaint(QRegion(whole));
  QPaintDevice* device = store_.paintDevice();
  if (device && device->devType() == QInternal::Image) static_cast<QImage*>(device)->fill(kEmpty);
  store_.endPaint();
}

void CaptureWindow::RepaintDevice(const std::vector<TRect>& strips) {
  const qreal s = devicePixelRatio();
  for (const TRect& r : strips) {
    // Device pixels to the logical pixels that cover them.
    const int l = static_cast<int>(std::floor(r.Left / s)),
              t = static_cast<int>(std::floor(r.Top / s));
    const int rr = static_cast<int>(std::ceil(r.Right / s)),
              b = static_cast<int>(std::ceil(r.Bottom / s));
    dirty_ += QRect(l, t, rr - l, b - t);
  }
  SchedulePaint();
}

void CaptureWindow::Paint() {
  // Before the picture the window stays without a buffer, off the screen.
  if (!isExposed() || dirty_.isEmpty() || !owner_.HasPicture()) return;
  if (StaleScale()) dirty_ = QRegion(QRect(QPoint(), size()));
  const QRegion region = dirty_;
  dirty_ = QRegion();
  store_.resize(size());
  store_.beginPaint(region);
  QPaintDevice* device = store_.paintDevice();
  if (device && device->devType() == QInternal::Image) {
    auto* image = static_cast<QImage*>(device);
    if (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32 &&
        image->format() != QImage::Format_ARGB32_Premultiplied) {
      store_.endPaint();
      return;
    }
    const qreal s = image->devicePixelRatio();
    const QRect whole(QPoint(), image->size());
    for (const QRect& r : region) {
      const int l = static_cast<int>(std::floor(r.left() * s));
      const int t = static_cast<int>(std::floor(r.top() * s));
      const int rr = static_cast<int>(std::ceil((r.right() + 1) * s));
      const int b = static_cast<int>(std::ceil((r.bottom() + 1) * s));
      const QRect d = QRect(l, t, rr - l, b - t).intersected(whole);
      if (!d.isEmpty()) owner_.Render(*this, *image, d);
    }
    paintedScale_ = s;
    paintedSize_ = size();
    painted_ = true;
  }
  store_.endPaint();
  store_.flush(region);
}

void CaptureWindow::mousePressEvent(QMouseEvent* e) {
  owner_.Press(output_, e->button(), e->position());
}
void CaptureWindow::mouseMoveEvent(QMouseEvent* e) {
  owner_.Move(output_, e->position());
}
void CaptureWindow::mouseReleaseEvent(QMouseEvent* e) {
  owner_.Release(output_, e->button(), e->position());
}
// Escape cancels, as the right button does; no other key does anything.
void CaptureWindow::keyPressEvent(QKeyEvent* e) {
  e->accept();
  if (e->key() == Qt::Key_Escape && !e->isAutoRepeat()) owner_.Escape();
}
void CaptureWindow::closeEvent(QCloseEvent* e) {
  e->ignore();
  owner_.CloseRequest();
}

// Qt on the wayland platform with the compositor's own scales: no scale factors of
// Qt's on top, which would part logical pixels from the compositor's.
bool PrepareEnvironment(std::string& error) {
  setenv("QT_QPA_PLATFORM", "wayland", 1);
  unsetenv("QT_SCALE_FACTOR");
  unsetenv("QT_SCREEN_SCALE_FACTORS");
  unsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
  unsetenv("QT_ENABLE_HIGHDPI_SCALING");
  unsetenv("QT_USE_PHYSICAL_DPI");
  unsetenv("QT_FONT_DPI");
  // Without a compositor or the plugin Qt would end the process instead of failing.
  if (wl_display* display = wl_display_connect(nullptr)) {
    wl_display_disconnect(display);
  } else {
    error = "Не удалось подключиться к сеансу Wayland (WAYLAND_DISPLAY не задан или недоступен).";
    return false;
  }
  const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
  if (!QFileInfo::exists(plugins + QStringLiteral("/platforms/libqwayland-generic.so"))) {
    error = "Нет поддержки Wayland в Qt (пакет qt6-wayland).";
    return false;
  }
  return true;
}

int g_argc = 1;
char g_name[] = "kadrix";
char* g_argv[] = {g_name, nullptr};

}  // namespace
}  // namespace kadrix::wayland

extern "C" kadrix::Application* kadrix_wayland_application(
    int argc, char** argv, kadrix::wayland::PortalRequest* screenshot,
    kadrix::wayland::KWinScreenshot* kwin, bool copyOutputs, char* error, size_t errorSize) {
  std::unique_ptr<kadrix::wayland::PortalRequest> request(screenshot);
  std::unique_ptr<kadrix::wayland::KWinScreenshot> fromKWin(kwin);
  std::string message;
  try {
    std::future<std::vector<kadrix::wayland::OutputPixels>> copied;
    if (copyOutputs)
      copied = std::async(std::launch::async, [] {
        return kadrix::wayland::CaptureOutputsDirectly(kadrix::wayland::kDirectTimeoutMs);
      });
    if (kadrix::wayland::PrepareEnvironment(message)) {
      return new kadrix::wayland::WaylandApplication(
          kadrix::wayland::g_argc, kadrix::wayland::g_argv,
          argc > 0 && argv[0] ? argv[0] : "kadrix", std::move(request), std::move(fromKWin),
          std::move(copied));
    }
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Не удалось запустить Qt.";
  }
  if (error && errorSize > 0) {
    std::snprintf(error, errorSize, "%s", message.c_str());
  }
  return nullptr;
}
