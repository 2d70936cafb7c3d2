// launch_watch: times how long a program takes from launch to its full-screen window on
// the screen, as the X server sees it.
//
//   launch_watch [--runs N] [--paint] [--close CMD] -- PROGRAM ARGS...
//
// For each run it selects SubstructureNotify on the root, notes the time, starts
// PROGRAM and waits for the MapNotify of a top-level window at least half the screen
// wide: "map" in milliseconds. A window whose background is the frozen picture is on
// screen at that moment. With --paint it then also waits until the pixel in the middle
// of that window differs from what the desktop showed there (a program that draws
// over the picture, e.g. dimming it): "paint". The window is then closed with CMD (run
// through /bin/sh, e.g. "xdotool key Escape") or by ending PROGRAM's process group,
// and the next run starts once it is unmapped. Prints one line per run:
//   run I map MS [paint MS]        or   run I timeout
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

bool NextEvent(Display* d, XEvent& ev, double deadline) {
  while (!XPending(d)) {
    double left = deadline - Now();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left) + 1);
  }
  XNextEvent(d, &ev);
  return true;
}

unsigned long Pixel(Display* d, Window w, int x, int y) {
  XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return ~0UL;
  unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return p;
}

pid_t Spawn(char** argv, bool group) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 01, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 01, 0);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  if (group) {
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&at, 0);
  }
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, &at, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  return pid;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  bool paint = false;
  std::string close;
  int i = 1;
  for (; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--paint")) paint = true;
    else if (!std::strcmp(argv[i], "--close") && i + 1 < argc) close = argv[++i];
    else if (!std::strcmp(argv[i], "--")) { ++i; break; }
    else break;
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: launch_watch [--runs N] [--paint] [--close CMD] -- PROGRAM...\n");
    return 2;
  }
  char** program = argv + i;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  XSetErrorHandler(IgnoreErrors);
  Window root = DefaultRootWindow(d);
  const int sw = DisplayWidth(d, DefaultScreen(d));
  XSelectInput(d, root, SubstructureNotifyMask);
  for (int run = 1; run <= runs; ++run) {
    while (XPending(d)) { XEvent e; XNextEvent(d, &e); }
    const double t0 = Now();
    pid_t pid = Spawn(program, true);
    if (pid < 0) { std::perror("spawn"); return 1; }
    XEvent ev;
    Window win = 0;
    double map = -1, painted = -1;
    const double deadline = t0 + 10000;
    int cx = 0, cy = 0;
    unsigned long before = 0;
    while (!win && NextEvent(d, ev, deadline)) {
      if (ev.type != MapNotify || ev.xmap.event != root) continue;
      map = Now() - t0;
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, ev.xmap.window, &a) || a.width < sw / 2) continue;
      win = ev.xmap.window;
      cx = a.x + a.width / 2;
      cy = a.y + a.height / 2;
    }
    if (win && paint) {
      // What the desktop showed in the middle: read under the window before it paints.
      before = Pixel(d, root, cx, cy);
      while (Now() < deadline) {
        if (Pixel(d, root, cx, cy) != before) { painted = Now() - t0; break; }
        usleep(1000);
      }
    }
    if (!win) std::printf("run %d timeout\n", run);
    else if (paint) std::printf("run %d map %.1f paint %.1f\n", run, map, painted);
    else std::printf("run %d map %.1f\n", run, map);
    std::fflush(stdout);
    if (!close.empty()) {
      char sh[] = "/bin/sh", c[] = "-c";
      char* args[] = {sh, c, close.data(), nullptr};
      pid_t cp = Spawn(args, false);
      if (cp > 0) waitpid(cp, nullptr, 0);
    } else {
      kill(-pid, SIGTERM);
    }
    // Wait for the window to go, then for the program to end.
    if (win) {
      const double until = Now() + 5000;
      while (NextEvent(d, ev, until))
        if (ev.type == UnmapNotify && ev.xunmap.window == win) break;
        else if (ev.type == DestroyNotify && ev.xdestroywindow.window == win) break;
    }
    for (int k = 0; k < 300 && waitpid(pid, nullptr, WNOHANG) == 0; ++k) usleep(10000);
    if (waitpid(pid, nullptr, WNOHANG) == 0) { kill(-pid, SIGKILL); waitpid(pid, nullptr, 0); }
    usleep(200000);
  }
  XCloseDisplay(d);
  return 0;
}
