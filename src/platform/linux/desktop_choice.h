// Which of the two Linux desktops a session gets: Wayland in a Wayland session, X11
// otherwise; KADRIX_DESKTOP=x11|wayland forces either.
#pragma once

#include <string>

namespace kadrix {

enum class LinuxDesktop { X11, Wayland };

struct DesktopChoice {
  LinuxDesktop Desktop = LinuxDesktop::X11;
  // Set when `forced` was neither empty nor a known name: what to tell the user (the
  // choice is then made as if it were not set).
  std::string Warning;
};

// From the values of KADRIX_DESKTOP, WAYLAND_DISPLAY and XDG_SESSION_TYPE (null when
// unset). `forced` is compared without regard to letter case; a Wayland session is
// WAYLAND_DISPLAY set and not empty, or XDG_SESSION_TYPE equal to "wayland".
DesktopChoice ChooseLinuxDesktop(const char* forced, const char* waylandDisplay,
                                 const char* sessionType);

}  // namespace kadrix
