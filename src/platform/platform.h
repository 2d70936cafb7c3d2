// The desktop contract: everything the capture window and the upload need of the
// windowing system. One implementation per desktop (qt/, win32/) and an in-memory
// fake for tests (tests/fakes/fake_desktop.h).
//
// Every call is made on the user-interface thread, except Desktop::Post. Texts are
// UTF-16.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bitmap.h"

namespace kadrix {

struct TPoint {
  int X = 0;
  int Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

// A rectangle; Right and Bottom are exclusive.
struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// A failure of the desktop layer (clipboard busy, screen not readable, ...).
// what() is UTF-8.
class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The frozen picture of the desktop. It may live outside the process (an X pixmap,
// a GDI bitmap); pixels come into memory only through CutOut.
class ScreenPicture {
 public:
  virtual ~ScreenPicture() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Copies the pixels of `area` (picture coordinates, already inside the picture)
  // into a new bitmap whose (0, 0) is area's top-left corner. Throws PlatformError.
  virtual Bitmap CutOut(const TRect& area) const = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Full bounds of every monitor in desktop coordinates (primary's top-left at 0,0),
  // in the system's order.
  virtual std::vector<TRect> Monitors() = 0;

  // Copies the desktop rectangle `area` (desktop coordinates) into a picture, pixel for
  // pixel, before the capture window is on the screen. Throws PlatformError.
  virtual std::unique_ptr<ScreenPicture> ReadScreen(const TRect& area) = 0;

  // Shows `picture` in the capture window at the window's (0, 0), unscaled. With
  // `bounds` given, the window is placed over that desktop rectangle (several
  // monitors); without, it stays maximised on its one monitor.
  virtual void ShowPicture(const ScreenPicture& picture, const TRect* bounds) = 0;

  // The displayed picture becomes the frozen picture again with, when `frame` is
  // given, a one-pixel white outline of that rectangle (columns Left and Right-1,
  // rows Top and Bottom-1). Only what the old and new outline touch is repainted.
  virtual void ShowFrame(const TRect* frame) = 0;

  // Ends the message loop (the capture window has closed).
  virtual void Quit() = 0;

  // Puts `text` on the clipboard as Unicode text, alone. Throws PlatformError when
  // the clipboard cannot be opened. The text stays there after the program exits.
  virtual void SetClipboardText(const std::u16string& text) = 0;

  // Opens `link` in the user's default browser, maximised where the system can.
  // Never through a shell. Throws PlatformError where the system says at once that no
  // browser could be started (Windows: ShellExecuteW's result of 32 or less); what the
  // browser does later is not looked at.
  virtual void OpenLink(const std::u16string& link) = 0;

  // A modal message box owned by the capture window: caption "Ошибка", error icon,
  // one OK button. Returns when the user has closed it.
  virtual void ShowMessage(const std::u16string& text) = 0;

  // The platform's report of an error that left an event handler: a modal box with
  // `text` (already formatted by FormatErrorReport), the error icon and the
  // application's title as caption.
  virtual void ReportError(const std::u16string& text) = 0;

  // Thread-safe, callable from any thread: queues `task` to run on the user-interface
  // thread from the message loop, in the order posted. Tasks still queued when the
  // loop has ended are dropped without running.
  virtual void Post(std::function<void()> task) = 0;

  // Shows that work is going on (the busy cursor over the capture window) or, with
  // false, the usual crosshair again.
  virtual void SetBusy(bool busy) = 0;

  // Takes the capture window off the screen and releases the pointer grab, so that
  // whatever comes next (a keyring prompt, a message box) is seen and reachable. Does
  // nothing the second time.
  virtual void HideWindow() = 0;

  // Shows the upload's progress bar over the frozen picture: `bar` is the whole bar in
  // picture coordinates, the first `filled` pixels of its width (0..bar->Width()) shown as
  // done; nullptr takes the bar away and restores the picture under it. Repaints only the
  // bar's pixels. Drawn as platform/progress_look.h says; the bar lies inside the
  // picture.
  virtual void ShowProgress(const TRect* bar, int filled) = 0;

  // Puts a picture on the clipboard as an image (image/png on Linux; PNG and CF_DIB on
  // Windows), held so that it survives the program's exit. `png` is the encoded file,
  // `pixels` the same picture unencoded. Throws PlatformError when the clipboard cannot
  // be had.
  virtual void SetClipboardPicture(const std::vector<uint8_t>& png, const Bitmap& pixels) = 0;
};

// What the capture window answers to. The platform calls these on the user-interface
// thread, one at a time; none of them lets an exception out.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // Once, before the window is on the screen; the window is displayed afterwards,
  // whatever happened inside.
  virtual void Show() = 0;
  // The system asks the window to close (the same path as a close by the program).
  virtual void CloseRequest() = 0;
  virtual void MouseDown(TMouseButton button, int x, int y) = 0;
  virtual void MouseMove(int x, int y) = 0;
  virtual void MouseUp(TMouseButton button, int x, int y) = 0;
  // The Escape key was pressed while the capture window had the keyboard.
  virtual void EscapePressed() = 0;
};

// The application object: the desktop services and the message loop.
class Application {
 public:
  virtual ~Application() = default;
  virtual Desktop& GetDesktop() = 0;
  // Creates the capture window (borderless, crosshair cursor, no task-bar button),
  // calls events.Show(), displays the window and runs the message loop until
  // Desktop::Quit. While shown, the window has the keyboard (X11: grabbed with the
  // pointer; Wayland: the active window; Windows: the foreground window); of the keys
  // only Escape acts (WindowEvents::EscapePressed). Returns the process exit code.
  virtual int Run(WindowEvents& events) = 0;
};

// The desktop of this build. `programPath` is argv[0] (or the module's file name),
// which gives the application's title for error reports.
std::unique_ptr<Application> MakeApplication(int argc, char** argv);

// The desktop's services for the command line, without a capture: the message box, the
// clipboard and the browser. No picture is taken, no portal is asked and no window is
// made; Application::Run is not called on it. Throws PlatformError (no display).
std::unique_ptr<Application> MakeCommandApplication(int argc, char** argv);

// The application's title as error reports show it: the program file's name (without
// folders) up to its first ".", its first character in upper case and the rest in lower
// case: "kadrix" and "KADRIX.EXE" both give "Kadrix".
std::u16string ApplicationTitle(std::u16string_view programFileName);

// Whether `link` begins with "http://" or "https://", the scheme in any letter case:
// the only links that are handed to the browser.
bool IsWebLink(std::u16string_view link);

// Whether `link` holds a character that could make it act or look other than it reads:
// a control character (U+0000-U+001F, U+007F-U+009F) or a bidirectional control
// (U+202A-U+202E, U+2066-U+2069). Such links are never handed to the browser.
bool HasHiddenControls(std::u16string_view link);

// Called inside a catch block: the text of the exception being handled ("Out of
// memory" for bad_alloc, what() as UTF-8 for other std::exceptions, "Unknown error"
// otherwise). Never throws.
std::u16string CurrentErrorText();

// Called inside a catch block: hands the exception being handled to
// desktop.ReportError as its formatted text (CurrentErrorText, FormatErrorReport). A
// failure of the report itself is swallowed: there is nobody left to tell.
void ReportCurrentError(Desktop& desktop);

// The text of an error report: `message` with "." added when its last character sorts
// after ".".
std::u16string FormatErrorReport(std::u16string_view message);

}  // namespace kadrix
