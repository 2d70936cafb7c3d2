// Whether the compositor lets a client read each output by itself (wlr-screencopy, on
// wlroots compositors such as sway), asked before the program loads its Wayland module:
// there the picture is read straight from the outputs, and the screenshot portal is
// not asked at all.
#pragma once

namespace kadrix::wayland {

// True when the session's compositor offers zwlr_screencopy_manager_v1 and names its
// outputs (wl_output 4, which the picture's outputs are matched by). False without a
// compositor, without libwayland-client, or when either is missing. Connects for one
// round trip, through libwayland-client opened at run time (the X11 start never
// loads it). Never throws.
bool CompositorCopiesOutputs();

}  // namespace kadrix::wayland
