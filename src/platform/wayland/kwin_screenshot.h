// The whole desktop straight from KWin (KDE Plasma's compositor), through its
// org.kde.KWin.ScreenShot2 interface: raw pixels of every output at its own resolution,
// without the pointer, read from a pipe. No PNG, no file, no dialog. KWin answers only
// programs whose installed desktop file names the interface in
// X-KDE-DBUS-Restricted-Interfaces and whose Exec is the program's own absolute path;
// elsewhere (an older KWin, a build run from its tree, no OpenGL compositing) the
// request fails and the screenshot portal takes over. Plain C++ without Qt: the program
// sends it first thing in a KDE session, before it loads its Wayland module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kadrix::wayland {

struct KWinPicture {
  int Width = 0, Height = 0;     // device pixels of the whole layout, at its largest scale
  std::vector<uint32_t> Pixels;  // Width * Height, top row first, 0xFFRRGGBB
};

// A request in flight, on a thread and a session-bus connection of its own (through
// libdbus opened at run time). Deleting it abandons a request still under way.
class KWinScreenshot {
 public:
  virtual ~KWinScreenshot() = default;
  // Waits at most `ms` for the picture. True with it in `picture`; false with the
  // reason in `why` (refused, not there, timed out, a reply or pixels it cannot read).
  virtual bool Take(int ms, KWinPicture& picture, std::string& why) = 0;
};

// Whether the session is KDE's (XDG_CURRENT_DESKTOP, as given, names KDE), where KWin
// is asked before the portal.
bool IsKdeSession(const char* currentDesktop);

// Asks KWin for the workspace (CaptureWorkspace: every output, native resolution, no
// pointer) and reads the pixels as they come, waiting at most `timeoutMs` in all.
// Never throws: a failure is Take's answer.
std::unique_ptr<KWinScreenshot> StartKWinScreenshot(int timeoutMs);

// Turns the raw rows KWin wrote (`received` bytes at the start of picture.Pixels, a
// row every `stride` bytes) into packed 0xFFRRGGBB pixels of `width` x `height`, in
// place. `format` is a QImage::Format: the 32-bit ARGB/RGB and RGBA/RGBX kinds are read.
// False, with the reason in `why`, for another format, a stride too short for the
// width, a size beyond any desktop's, or fewer bytes than the rows need.
bool UnpackKWinPixels(uint32_t format, uint32_t width, uint32_t height, uint32_t stride,
                      size_t received, KWinPicture& picture, std::string& why);

}  // namespace kadrix::wayland
