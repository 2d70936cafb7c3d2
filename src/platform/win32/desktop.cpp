// The Windows desktop: one topmost popup window over all monitors that shows the
// frozen picture (a DIB section read with BitBlt before the window is displayed),
// draws the selection's outline with FrameRect, and passes the mouse to the capture
// window's handlers. The process is per-monitor DPI aware (manifest), so the picture,
// the window and the mouse all speak physical pixels.
#include <windows.h>
// After windows.h:
#include <dwmapi.h>
#include <objbase.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/busy_retry.h"
#include "platform/win32/clipboard_text.h"
#include "platform/platform.h"
#include "platform/progress_look.h"
#include "platform/text.h"
#include "platform/win32/window_layout.h"

namespace kadrix {
namespace {

constexpr wchar_t kWindowClass[] = L"KadrixCaptureWindow";
// Posted to the capture window: run the tasks queued by Post.
constexpr UINT kRunPosted = WM_APP + 1;

std::wstring Wide(std::u16string_view s) {
  return std::wstring(s.begin(), s.end());
}

// Windows 11 rounds the corners of top-level windows, which would cut the frozen
// picture's corners off at the monitors' corners. DWMWA_WINDOW_CORNER_PREFERENCE and
// DWMWCP_DONOTROUND (dwmapi.h of Windows 11; our headers lack them). Earlier systems,
// and Wine, do not know the attribute and refuse it, which changes nothing there.
void KeepSquareCorners(HWND window) {
  constexpr DWORD kWindowCornerPreference = 33;
  constexpr int kDoNotRound = 1;
  DwmSetWindowAttribute(window, kWindowCornerPreference, &kDoNotRound, sizeof kDoNotRound);
}

class Win32Application;

// The frozen picture: a top-down 32-bit DIB section selected into a memory DC.
class DibPicture : public ScreenPicture {
 public:
  DibPicture(Win32Application& owner, int width, int height);
  ~DibPicture() override;
  DibPicture(const DibPicture&) = delete;
  DibPicture& operator=(const DibPicture&) = delete;

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  HDC Dc() const { return dc_; }

  Bitmap CutOut(const TRect& area) const override {
    if (area.Width() <= 0 || area.Height() <= 0) throw PlatformError("Empty cut-out");
    Bitmap out = Bitmap::Make(area.Width(), area.Height(), 32);
    GdiFlush();
    // Only the part of `area` inside the picture is copied; the rest stays black.
    const int left = std::max(area.Left, 0), right = std::min(area.Right, width_);
    const int top = std::max(area.Top, 0), bottom = std::min(area.Bottom, height_);
    if (left >= right) return out;
    const size_t stride = static_cast<size_t>(width_) * 4;
    for (int y = top; y < bottom; ++y)
      memcpy(out.Row(y - area.Top) + static_cast<size_t>(left - area.Left) * 4,
             bits_ + stride * static_cast<size_t>(y) + static_cast<size_t>(left) * 4,
             static_cast<size_t>(right - left) * 4);
    return out;
  }

 private:
  Win32Application& owner_;
  int width_, height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  const uint8_t* bits_ = nullptr;
};

class Win32Application : public Application, public Desktop {
 public:
  explicit Win32Application(std::wstring programPath) : programPath_(std::move(programPath)) {}
  ~Win32Application() override {
    if (window_) DestroyWindow(window_);
  }

  Desktop& GetDesktop() override { return *this; }

  int Run(WindowEvents& events) override {
    events_ = &events;
    // The shell's URL handlers may be COM objects: the user-interface thread is a
    // single-threaded apartment, without OLE1 DDE, as ShellExecuteW asks of its callers.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32Application::WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_CROSS);
    wc.hbrBackground = nullptr;
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);
    // Made where it will stay, over all monitors: a window moved across monitors of
    // different DPI on its way would be rescaled by each WM_DPICHANGED.
    intended_ = win32::CaptureWindowBounds(Monitors(), Primary());
    window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kWindowClass, L"Form1", WS_POPUP,
                              intended_.Left, intended_.Top, intended_.Width(), intended_.Height(),
                              nullptr, nullptr, instance, this);
    if (!window_) {
      if (SUCCEEDED(com)) CoUninitialize();
      return 1;
    }
    KeepSquareCorners(window_);
    {
      std::lock_guard<std::mutex> lock(postMutex_);
      postWindow_ = window_;
      if (!posted_.empty()) PostMessageW(window_, kRunPosted, 0, 0);
    }

    Guard([&] { events.Show(); });
    if (!quit_) {
      if (bounds_) {
        intended_ = *bounds_;
        SetWindowPos(window_, HWND_TOPMOST, bounds_->Left, bounds_->Top, bounds_->Width(),
                     bounds_->Height(), SWP_NOACTIVATE);
        ShowWindow(window_, SW_SHOWNORMAL);
      } else {
        ShowWindow(window_, SW_SHOWMAXIMIZED);
        RECT shown;
        if (GetWindowRect(window_, &shown))
          intended_ = {shown.left, shown.top, shown.right, shown.bottom};
      }
      TakeForeground();
      UpdateWindow(window_);
    }
    MSG msg;
    while (!quit_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    DropPosted();
    DestroyWindow(window_);
    window_ = nullptr;
    events_ = nullptr;
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
  }

  // Desktop

  std::vector<TRect> Monitors() override {
    std::vector<TRect> out;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
          MONITORINFO info{};
          info.cbSize = sizeof info;
          if (GetMonitorInfoW(monitor, &info)) {
            const RECT& r = info.rcMonitor;
            reinterpret_cast<std::vector<TRect>*>(data)->push_back(
                {r.left, r.top, r.right, r.bottom});
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
  }

  std::unique_ptr<ScreenPicture> ReadScreen(const TRect& area) override {
    auto picture = std::make_unique<DibPicture>(*this, area.Width(), area.Height());
    HDC screen = GetDC(nullptr);
    if (!screen) throw PlatformError("Cannot read the screen");
    BOOL ok = BitBlt(picture->Dc(), 0, 0, area.Width(), area.Height(), screen, area.Left, area.Top,
                     SRCCOPY | CAPTUREBLT);
    ReleaseDC(nullptr, screen);
    if (!ok) throw PlatformError("Cannot read the screen");
    return picture;
  }

  void ShowPicture(const ScreenPicture& picture, const TRect* bounds) override {
    const auto* dib = dynamic_cast<const DibPicture*>(&picture);
    if (!dib) throw PlatformError("Not a picture of this desktop");
    picture_ = dib;
    if (bounds && bounds->Width() > 0 && bounds->Height() > 0)
      bounds_ = *bounds;
    else
      bounds_.reset();
    if (window_) InvalidateRect(window_, nullptr, FALSE);
  }

  void ShowFrame(const TRect* frame) override {
    std::optional<TRect> next;
    if (frame) {
      TRect r{std::min(frame->Left, frame->Right), std::min(frame->Top, frame->Bottom),
              std::max(frame->Left, frame->Right), std::max(frame->Top, frame->Bottom)};
      if (r.Width() > 0 && r.Height() > 0) next = r;
    }
    if (next == frame_) return;
    if (window_) {
      if (frame_) InvalidateOutline(*frame_);
      if (next) InvalidateOutline(*next);
    }
    frame_ = next;
  }

  void Quit() override {
    quit_ = true;
    if (window_) ShowWindow(window_, SW_HIDE);
    PostMessageW(window_, WM_NULL, 0, 0);  // wake the loop
  }

  // Opens the clipboard for this window; another program that holds it open for a
  // moment is waited for (BusyRetry), one that holds it longer fails the opening.
  bool OpenClipboardWhenFree() {
    return RetryWhileBusy([this] { return OpenClipboard(window_) != FALSE; });
  }

  void SetClipboardText(const std::u16string& text) override {
    switch (win32::PutClipboardText(window_, text)) {
      case win32::ClipboardOutcome::Done:
        return;
      case win32::ClipboardOutcome::Busy:
        throw PlatformError("Cannot open clipboard");
      case win32::ClipboardOutcome::Refused:
        break;
    }
    throw PlatformError("Cannot put the link on the clipboard");
  }

  void OpenLink(const std::u16string& link) override {
    // Only web links go to the shell: anything else could name a program to run.
    if (!IsWebLink(link) || HasHiddenControls(link)) return;
    const std::wstring target = Wide(link);
    // A result of 32 or less: no browser could be started. The link is on the
    // clipboard already and stays there; the failure goes to the caller, which tells
    // the user as it tells every failure after the reply, and to a debugger.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(window_, L"open", target.c_str(), nullptr, nullptr, SW_SHOWMAXIMIZED));
    if (result <= 32) {
      const std::wstring line = L"kadrix: the link could not be opened (ShellExecuteW: " +
                                std::to_wstring(result) + L")\n";
      OutputDebugStringW(line.c_str());
      throw PlatformError("Cannot open the link");
    }
  }

  void ShowMessage(const std::u16string& text) override {
    const std::wstring body = Wide(text);
    MessageBoxW(window_, body.c_str(), L"Ошибка", MB_ICONERROR | MB_OK);
  }

  void ReportError(const std::u16string& text) override {
    const std::wstring body = Wide(text);
    const std::u16string title =
        ApplicationTitle(std::u16string(programPath_.begin(), programPath_.end()));
    const std::wstring caption = Wide(title);
    MessageBoxW(window_, body.c_str(), caption.c_str(), MB_ICONERROR | MB_OK);
  }

  void Post(std::function<void()> task) override {
    HWND target = nullptr;
    {
      std::lock_guard<std::mutex> lock(postMutex_);
      if (loopEnded_) return;
      posted_.push_back(std::move(task));
      target = postWindow_;
    }
    // Before the window exists the tasks wait; Run wakes them once it does.
    if (target) PostMessageW(target, kRunPosted, 0, 0);
  }

  void SetBusy(bool busy) override {
    busy_ = busy;
    // WM_SETCURSOR keeps it so; this shows it at once under a pointer that stays still.
    POINT p;
    if (window_ && GetCursorPos(&p) && WindowFromPoint(p) == window_) SetCursor(CurrentCursor());
  }

  void HideWindow() override {
    if (hidden_) return;
    hidden_ = true;
    if (window_) {
      if (GetCapture() == window_) ReleaseCapture();
      ShowWindow(window_, SW_HIDE);
    }
  }

  void ShowProgress(const TRect* bar, int filled) override {
    std::optional<TRect> next;
    if (bar && bar->Width() > 0 && bar->Height() > 0) next = *bar;
    if (window_) {
      if (bar_ && bar_ != next) {
        const RECT old{bar_->Left, bar_->Top, bar_->Right, bar_->Bottom};
        InvalidateRect(window_, &old, FALSE);
      }
      if (next) {
        const RECT now{next->Left, next->Top, next->Right, next->Bottom};
        InvalidateRect(window_, &now, FALSE);
      }
    }
    bar_ = next;
    barFilled_ = filled;
    // At once: the loop may be busy with the upload's tasks for a while.
    if (window_) UpdateWindow(window_);
  }

  // The PNG under the registered "PNG" format and the pixels as CF_DIB (24 bits,
  // bottom-up), both in one opening of the clipboard. The clipboard owns the memory,
  // so both stay after the program exits.
  void SetClipboardPicture(const std::vector<uint8_t>& png, const Bitmap& pixels) override {
    const UINT pngFormat = RegisterClipboardFormatW(L"PNG");
    if (!pngFormat) throw PlatformError("Cannot register the PNG clipboard format");
    HGLOBAL pngMemory = GlobalMemory(png.size(), [&](uint8_t* p) {
      if (!png.empty()) memcpy(p, png.data(), png.size());
    });
    HGLOBAL dibMemory = nullptr;
    if ((pixels.BitsPerPixel == 32 || pixels.BitsPerPixel == 24) && pixels.Width > 0 &&
        pixels.Height > 0) {
      const size_t stride = (static_cast<size_t>(pixels.Width) * 3 + 3) & ~size_t{3};
      dibMemory = GlobalMemory(sizeof(BITMAPINFOHEADER) + stride * pixels.Height, [&](uint8_t* p) {
        BITMAPINFOHEADER h{};
        h.biSize = sizeof h;
        h.biWidth = pixels.Width;
        h.biHeight = pixels.Height;  // bottom-up
        h.biPlanes = 1;
        h.biBitCount = 24;
        h.biCompression = BI_RGB;
        h.biSizeImage = static_cast<DWORD>(stride * pixels.Height);
        memcpy(p, &h, sizeof h);
        const size_t step = static_cast<size_t>(pixels.BitsPerPixel / 8);
        for (int y = 0; y < pixels.Height; ++y) {
          const uint8_t* src = pixels.Row(pixels.Height - 1 - y);
          uint8_t* dst = p + sizeof h + stride * static_cast<size_t>(y);
          for (int x = 0; x < pixels.Width; ++x) memcpy(dst + 3 * x, src + step * x, 3);
        }
      });
    }
    if (!pngMemory || !OpenClipboardWhenFree()) {
      if (pngMemory) GlobalFree(pngMemory);
      if (dibMemory) GlobalFree(dibMemory);
      throw PlatformError("Cannot open clipboard");
    }
    EmptyClipboard();
    const bool ok = SetClipboardData(pngFormat, pngMemory) != nullptr;
    if (!ok) GlobalFree(pngMemory);
    if (dibMemory && !SetClipboardData(CF_DIB, dibMemory)) GlobalFree(dibMemory);
    CloseClipboard();
    if (!ok) throw PlatformError("Cannot put the picture on the clipboard");
  }

  void Forget(const DibPicture* picture) {
    if (picture_ == picture) picture_ = nullptr;
  }

 private:
  // Movable global memory of `size` bytes filled by `fill`; null when there is none.
  template <class Fill>
  static HGLOBAL GlobalMemory(size_t size, Fill&& fill) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
    if (!memory) return nullptr;
    auto* p = static_cast<uint8_t*>(GlobalLock(memory));
    if (!p) {
      GlobalFree(memory);
      return nullptr;
    }
    fill(p);
    GlobalUnlock(memory);
    return memory;
  }

  HCURSOR CurrentCursor() const { return LoadCursorW(nullptr, busy_ ? IDC_WAIT : IDC_CROSS); }

  // In the foreground, so that Escape comes to the window. Windows refuses the
  // foreground to a process that did not receive the last input (SetForegroundWindow's
  // documented conditions), say when the user went on typing elsewhere while Kadrix
  // started: the window then flashes, and takes the foreground and the keyboard on the
  // user's first click on it (Press), which gives this process the last input.
  void TakeForeground() {
    SetForegroundWindow(window_);
    if (GetForegroundWindow() == window_) {
      SetFocus(window_);
      return;
    }
    FLASHWINFO flash{sizeof flash, window_, FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
    FlashWindowEx(&flash);
  }

  // Runs the tasks posted so far, in order. A task that opens a modal box lets the
  // box's loop deliver kRunPosted again: the tasks posted meanwhile then wait for the
  // outer round, so that they still run one at a time and in order.
  void RunPosted() {
    if (runningPosted_) return;
    runningPosted_ = true;
    while (!quit_) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(postMutex_);
        if (posted_.empty()) break;
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      Guard(task);
    }
    runningPosted_ = false;
  }

  // The loop has ended: what is still queued, and whatever comes later, never runs.
  void DropPosted() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard<std::mutex> lock(postMutex_);
    loopEnded_ = true;
    postWindow_ = nullptr;
    dropped.swap(posted_);
  }

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Application*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
    return self->Handle(hwnd, message, wParam, lParam);
  }

  LRESULT Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    switch (message) {
      case WM_GETMINMAXINFO: {
        // Maximised, the borderless window covers its whole monitor.
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &mi)) {
          info->ptMaxPosition = {0, 0};
          info->ptMaxSize = {mi.rcMonitor.right - mi.rcMonitor.left,
                             mi.rcMonitor.bottom - mi.rcMonitor.top};
          if (bounds_) {
            info->ptMaxTrackSize.x = std::max<LONG>(info->ptMaxTrackSize.x, bounds_->Width());
            info->ptMaxTrackSize.y = std::max<LONG>(info->ptMaxTrackSize.y, bounds_->Height());
          }
        }
        return 0;
      }
      case WM_ERASEBKGND:
        return 1;
      case WM_ACTIVATE:
        // However the window came to the front (a click, Alt+Tab), the keyboard is its.
        DefWindowProcW(hwnd, message, wParam, lParam);
        if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) {
          SetFocus(hwnd);
          FLASHWINFO stop{sizeof stop, hwnd, FLASHW_STOP, 0, 0};
          FlashWindowEx(&stop);
        }
        return 0;
      case WM_DPICHANGED:
        // Over monitors of different scales the window keeps its physical bounds: the
        // picture is in physical pixels, and the size that the system suggests would
        // scale it.
        SetWindowPos(hwnd, nullptr, intended_.Left, intended_.Top, intended_.Width(),
                     intended_.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      case WM_SETCURSOR:
        if (LOWORD(lParam) == HTCLIENT) {
          SetCursor(CurrentCursor());
          return TRUE;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
      case kRunPosted:
        RunPosted();
        return 0;
      case WM_PAINT:
        Paint(hwnd);
        return 0;
      case WM_CLOSE:
        if (events_) Guard([&] { events_->CloseRequest(); });
        return 0;
      case WM_LBUTTONDOWN:
        return Press(hwnd, TMouseButton::mbLeft, x, y);
      case WM_MBUTTONDOWN:
        return Press(hwnd, TMouseButton::mbMiddle, x, y);
      case WM_RBUTTONDOWN:
        return Press(hwnd, TMouseButton::mbRight, x, y);
      case WM_LBUTTONUP:
        return Release(TMouseButton::mbLeft, x, y);
      case WM_MBUTTONUP:
        return Release(TMouseButton::mbMiddle, x, y);
      case WM_RBUTTONUP:
        return Release(TMouseButton::mbRight, x, y);
      case WM_MOUSEMOVE:
        if (events_ && !quit_) Guard([&] { events_->MouseMove(x, y); });
        return 0;
      case WM_KEYDOWN:
        // Only Escape acts; a key held down repeats, which closes nothing twice.
        if (wParam == VK_ESCAPE && events_ && !quit_) Guard([&] { events_->EscapePressed(); });
        return 0;
      default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
  }

  LRESULT Press(HWND hwnd, TMouseButton button, int x, int y) {
    // A click on the window gives it the foreground where Windows refused it at the
    // start: the click is this process's input now.
    if (GetForegroundWindow() != hwnd) SetForegroundWindow(hwnd);
    if (GetFocus() != hwnd) SetFocus(hwnd);
    SetCapture(hwnd);  // the drag goes on where the pointer leaves the window
    if (events_ && !quit_) Guard([&] { events_->MouseDown(button, x, y); });
    return 0;
  }

  LRESULT Release(TMouseButton button, int x, int y) {
    const bool anyDown =
        (GetKeyState(VK_LBUTTON) | GetKeyState(VK_MBUTTON) | GetKeyState(VK_RBUTTON)) & 0x8000;
    if (!anyDown && GetCapture() == window_) ReleaseCapture();
    if (events_ && !quit_) Guard([&] { events_->MouseUp(button, x, y); });
    return 0;
  }

  void Paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    const RECT& r = ps.rcPaint;
    if (picture_) {
      BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, picture_->Dc(), r.left, r.top,
             SRCCOPY);
      // Beyond the picture: the window's face colour.
      RECT right{picture_->Width(), r.top, std::max<LONG>(r.right, picture_->Width()), r.bottom};
      RECT below{r.left, picture_->Height(), r.right, std::max<LONG>(r.bottom, picture_->Height())};
      if (right.right > right.left) FillRect(dc, &right, GetSysColorBrush(COLOR_BTNFACE));
      if (below.bottom > below.top) FillRect(dc, &below, GetSysColorBrush(COLOR_BTNFACE));
    } else {
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    }
    if (frame_) {
      RECT f{frame_->Left, frame_->Top, frame_->Right, frame_->Bottom};
      FrameRect(dc, &f, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    if (bar_) {
      const ProgressParts parts = SplitProgressBar(*bar_, barFilled_);
      auto fill = [dc](const TRect& r, uint32_t rgb) {
        if (r.Width() <= 0 || r.Height() <= 0) return;
        const RECT area{r.Left, r.Top, r.Right, r.Bottom};
        SetDCBrushColor(dc, RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
        FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
      };
      const TRect& o = parts.Outline;
      fill({o.Left, o.Top, o.Right, o.Top + 1}, kProgressOutline);
      fill({o.Left, o.Bottom - 1, o.Right, o.Bottom}, kProgressOutline);
      fill({o.Left, o.Top, o.Left + 1, o.Bottom}, kProgressOutline);
      fill({o.Right - 1, o.Top, o.Right, o.Bottom}, kProgressOutline);
      fill(parts.Fill, kProgressFill);
      fill(parts.Track, kProgressTrack);
    }
    EndPaint(hwnd, &ps);
  }

  // The four one-pixel strips of an outline.
  void InvalidateOutline(const TRect& f) {
    const RECT strips[] = {{f.Left, f.Top, f.Right, f.Top + 1},
                           {f.Left, f.Bottom - 1, f.Right, f.Bottom},
                           {f.Left, f.Top, f.Left + 1, f.Bottom},
                           {f.Right - 1, f.Top, f.Right, f.Bottom}};
    for (const RECT& s : strips) InvalidateRect(window_, &s, FALSE);
  }

  TRect Primary() {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &mi))
      return {mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right, mi.rcMonitor.bottom};
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }

  template <class F>
  void Guard(F&& f) {
    try {
      f();
    } catch (...) {
      ReportCurrentError(*this);
    }
  }

  std::wstring programPath_;
  WindowEvents* events_ = nullptr;
  HWND window_ = nullptr;
  bool quit_ = false, busy_ = false, hidden_ = false, runningPosted_ = false;
  std::mutex postMutex_;
  std::deque<std::function<void()>> posted_;  // guarded by postMutex_
  HWND postWindow_ = nullptr;                 // guarded by postMutex_
  bool loopEnded_ = false;                    // guarded by postMutex_
  const DibPicture* picture_ = nullptr;
  std::optional<TRect> bounds_;
  TRect intended_;  // where the window is meant to be, physical pixels
  std::optional<TRect> frame_;
  std::optional<TRect> bar_;  // the progress bar, window coordinates
  int barFilled_ = 0;
};

DibPicture::DibPicture(Win32Application& owner, int width, int height)
    : owner_(owner), width_(width), height_(height) {
  if (width <= 0 || height <= 0) throw PlatformError("The desktop has no area");
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  dc_ = CreateCompatibleDC(nullptr);
  if (!bitmap_ || !dc_ || !bits) {
    if (bitmap_) DeleteObject(bitmap_);
    if (dc_) DeleteDC(dc_);
    throw PlatformError("Out of memory for a picture of the desktop");
  }
  bits_ = static_cast<const uint8_t*>(bits);
  old_ = SelectObject(dc_, bitmap_);
}

DibPicture::~DibPicture() {
  owner_.Forget(this);
  SelectObject(dc_, old_);
  DeleteDC(dc_);
  DeleteObject(bitmap_);
}

void DeclareDpiAwareness() {
  // The manifest declares per-monitor awareness v2; this covers a program started
  // without its manifest (older loaders ignore unknown manifest elements).
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
    if (auto set = reinterpret_cast<SetContext>(
            reinterpret_cast<void*>(GetProcAddress(user, "SetProcessDpiAwarenessContext"))))
      set(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)));  // PER_MONITOR_AWARE_V2
  }
}

}  // namespace

// The Windows desktop takes no picture and makes no window before Run.
std::unique_ptr<Application> MakeCommandApplication(int argc, char** argv) {
  return MakeApplication(argc, argv);
}

std::unique_ptr<Application> MakeApplication(int, char**) {
  DeclareDpiAwareness();
  wchar_t path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  return std::make_unique<Win32Application>(std::wstring(path, n));
}

}  // namespace kadrix
