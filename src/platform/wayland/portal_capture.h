// The whole desktop through the desktop portal (org.freedesktop.portal.Screenshot),
// the one way to read the screen that GNOME, KDE and wlroots compositors all offer.
#pragma once

#include <QImage>
#include <functional>

namespace kadrix::wayland {

// Asks the portal for a non-interactive screenshot of every output and waits (running
// a local event loop, at most `timeoutMs`) for its answer. Returns the picture in
// QImage::Format_RGB32; the file the portal wrote for it is deleted. Throws
// PlatformError with a message for the user when there is no portal, the user or the
// system refused, the wait ran out or the file is unreadable. `whileWaiting`, if given,
// runs once the portal has taken the request and before the wait; when it throws, the
// request is withdrawn and the exception passed on. `expected`, if valid, is the size
// the picture will likely have: the memory for reading it is made ready, on a thread of
// its own, while the portal works.
QImage CaptureThroughPortal(int timeoutMs, const std::function<void()>& whileWaiting = {},
                            QSize expected = {});

}  // namespace kadrix::wayland
