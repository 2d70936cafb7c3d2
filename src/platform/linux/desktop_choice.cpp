#include "platform/linux/desktop_choice.h"

#include <strings.h>

namespace kadrix {

DesktopChoice ChooseLinuxDesktop(const char* forced, const char* waylandDisplay,
                                 const char* sessionType) {
  DesktopChoice c;
  if (forced && *forced) {
    if (strcasecmp(forced, "x11") == 0) return c;
    if (strcasecmp(forced, "wayland") == 0) {
      c.Desktop = LinuxDesktop::Wayland;
      return c;
    }
    c.Warning = std::string("KADRIX_DESKTOP=") + forced +
                ": неизвестное значение (ожидается x11 или wayland), выбор по сеансу.";
  }
  const bool wayland = (waylandDisplay && *waylandDisplay) ||
                       (sessionType && strcasecmp(sessionType, "wayland") == 0);
  if (wayland) c.Desktop = LinuxDesktop::Wayland;
  return c;
}

}  // namespace kadrix
