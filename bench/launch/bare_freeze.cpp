// bare_freeze: the least an X11 program can do to freeze the desktop, the yardstick for
// kadrix's start: copy the root window into a server-side pixmap, show it as the
// background of an override-redirect window over the whole screen, map it, and grab
// the pointer. Any button press ends it.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  const unsigned w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
  const unsigned depth = DefaultDepth(d, screen);

  const Pixmap picture = XCreatePixmap(d, root, w, h, depth);
  XGCValues gv;
  gv.subwindow_mode = IncludeInferiors;
  const GC gc = XCreateGC(d, root, GCSubwindowMode, &gv);
  XCopyArea(d, root, picture, gc, 0, 0, w, h, 0, 0);

  XSetWindowAttributes a;
  a.override_redirect = True;
  a.background_pixmap = picture;
  a.event_mask = ButtonPressMask;
  const Window win =
      XCreateWindow(d, root, 0, 0, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWOverrideRedirect | CWBackPixmap | CWEventMask, &a);
  XMapRaised(d, win);
  XGrabPointer(d, win, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
               XCreateFontCursor(d, XC_crosshair), CurrentTime);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == ButtonPress) break;
  }
  XCloseDisplay(d);
  return 0;
}
