// The Linux program's desktop: X11 (plain Xlib, linked in) or Wayland (Qt, a module
// loaded only in a Wayland session, so that the X11 start never loads Qt). In a
// Wayland session the picture is asked for before the module is loaded: of KWin in a
// KDE session, else of the screenshot portal, unless the compositor lets us read the
// outputs ourselves.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/linux/desktop_choice.h"
#include "platform/platform.h"
#include "platform/posix/program_files.h"
#include "platform/wayland/kwin_screenshot.h"
#include "platform/wayland/output_copy_probe.h"
#include "platform/wayland/portal_request.h"
#include "platform/wayland/wayland_module.h"
#include "platform/x11/x11_internal.h"

namespace kadrix {
namespace {

// How long KWin may take for the picture before the portal is asked instead.
constexpr int kKWinTimeoutMs = 5000;

// `capture`: the desktop is frozen, and its picture is asked for at once.
std::unique_ptr<Application> MakeWaylandApplication(int argc, char** argv, bool capture) {
  // The picture is asked for first: it is taken while the module and Qt start. Where
  // the compositor lets us read each output (wlroots), the module does that instead.
  const bool copyOutputs = capture && wayland::CompositorCopiesOutputs();
  std::unique_ptr<wayland::PortalRequest> screenshot;
  std::unique_ptr<wayland::KWinScreenshot> kwin;
  if (capture && !copyOutputs) {
    if (wayland::IsKdeSession(std::getenv("XDG_CURRENT_DESKTOP")))
      kwin = wayland::StartKWinScreenshot(kKWinTimeoutMs);
    else
      screenshot = wayland::StartPortalRequest();
  }
  const std::string path = FindProgramModule("kadrix-wayland.so");
  if (path.empty()) throw PlatformError("Не найден модуль kadrix-wayland.so.");
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle)
    throw PlatformError(std::string("Не удалось загрузить модуль Wayland: ") + dlerror());
  auto* make = reinterpret_cast<decltype(&kadrix_wayland_application)>(
      dlsym(handle, "kadrix_wayland_application"));
  if (!make) {
    dlclose(handle);
    throw PlatformError("Модуль Wayland повреждён.");
  }
  // The module stays loaded: Qt does not come apart cleanly.
  char error[512] = {};
  Application* app =
      make(argc, argv, screenshot.release(), kwin.release(), copyOutputs, error, sizeof error);
  if (!app) throw PlatformError(error[0] ? error : "Не удалось запустить рабочий стол Wayland.");
  return std::unique_ptr<Application>(app);
}

std::unique_ptr<Application> MakeLinuxApplication(int argc, char** argv, bool capture) {
  const DesktopChoice choice =
      ChooseLinuxDesktop(std::getenv("KADRIX_DESKTOP"), std::getenv("WAYLAND_DISPLAY"),
                         std::getenv("XDG_SESSION_TYPE"));
  if (!choice.Warning.empty()) std::fprintf(stderr, "%s\n", choice.Warning.c_str());
  if (choice.Desktop == LinuxDesktop::Wayland) return MakeWaylandApplication(argc, argv, capture);
  // The X11 desktop reads the screen only when asked to.
  return x11::MakeX11Application(argc, argv);
}

}  // namespace

std::unique_ptr<Application> MakeApplication(int argc, char** argv) {
  return MakeLinuxApplication(argc, argv, true);
}

std::unique_ptr<Application> MakeCommandApplication(int argc, char** argv) {
  return MakeLinuxApplication(argc, argv, false);
}

}  // namespace kadrix
