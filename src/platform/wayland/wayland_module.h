// The entry point of the kadrix-wayland module (the Linux desktop for Wayland sessions,
// Qt on the wayland platform), loaded with dlopen by the program's desktop choice.
#pragma once

#include <cstddef>

namespace kadrix {
class Application;
namespace wayland {
class PortalRequest;
class KWinScreenshot;
}
}  // namespace kadrix

#define KADRIX_WAYLAND_EXPORT __attribute__((visibility("default")))

extern "C" {
// Starts Qt on the wayland platform and returns the application object (to be deleted
// by the caller). `screenshot`, if not null, is the portal request the program has
// sent for the frozen desktop (portal_request.h); the module takes it over in every
// case, and starts one of its own without it when it needs one. `kwin`, if not null, is
// the request to KWin sent at the program's start instead (kwin_screenshot.h), taken
// over likewise: the portal is asked only where KWin does not give the picture.
// `copyOutputs`: the
// compositor lets us read each output (output_copy_probe.h), which the module begins
// at once, and asks the portal only if that fails. On failure returns null with a UTF-8
// message for the user in `error` (at most errorSize bytes, NUL-terminated).
KADRIX_WAYLAND_EXPORT kadrix::Application* kadrix_wayland_application(
    int argc, char** argv, kadrix::wayland::PortalRequest* screenshot,
    kadrix::wayland::KWinScreenshot* kwin, bool copyOutputs, char* error, size_t errorSize);
}
