/* wl_pointer_drive: a virtual pointer for tests on a wlroots compositor (sway).
 *
 *   wl_pointer_drive LAYOUT_W LAYOUT_H COMMAND...     run the commands, then exit
 *   wl_pointer_drive LAYOUT_W LAYOUT_H -              one command a line from stdin;
 *                                                     "ok" or "error ..." a line back
 * Commands (coordinates in the compositor's layout, logical pixels, 0,0 at the
 * top-left of the layout box LAYOUT_W x LAYOUT_H):
 *   move X Y        the pointer to (X, Y); halves (e.g. 10.5) reach the second
 *                   physical pixel of a logical one on an output at scale 2
 *   down BUTTON     press BUTTON (left, middle, right)
 *   up BUTTON       release it
 *   sleep MS        wait MS milliseconds
 * Each command ends with a frame and a round trip, so the compositor has handled it
 * when the next one starts. A button still pressed at the end is released first.
 * Exit status: 0, or 1 with a message on stderr. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "virtual-pointer-client.h"

enum { kLeft = 0x110, kRight = 0x111, kMiddle = 0x112 };

static struct zwlr_virtual_pointer_manager_v1* manager;
static struct wl_seat* seat;
static unsigned layout_w, layout_h;
static int pressed[3];

static void OnGlobal(void* data, struct wl_registry* reg, uint32_t name, const char* iface,
                     uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(iface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
    manager = wl_registry_bind(reg, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  else if (strcmp(iface, wl_seat_interface.name) == 0 && !seat)
    seat = wl_registry_bind(reg, name, &wl_seat_interface, 1);
}

static void OnGlobalRemove(void* data, struct wl_registry* reg, uint32_t name) {
  (void)data;
  (void)reg;
  (void)name;
}

static const struct wl_registry_listener kRegistry = {OnGlobal, OnGlobalRemove};

static uint32_t NowMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

static int ButtonCode(const char* name) {
  if (strcmp(name, "left") == 0) return kLeft;
  if (strcmp(name, "right") == 0) return kRight;
  if (strcmp(name, "middle") == 0) return kMiddle;
  return -1;
}

/* A coordinate in half logical pixels: "12" is 24, "12.5" is 25. */
static int ParseHalves(const char* s, unsigned* out) {
  char* end;
  errno = 0;
  double v = strtod(s, &end);
  if (errno || end == s || *end || v < 0 || v > 1000000) return 0;
  double halves = v * 2;
  if (halves != (double)(unsigned)halves) return 0;
  *out = (unsigned)halves;
  return 1;
}

static int ParseUint(const char* s, unsigned* out) {
  char* end;
  errno = 0;
  unsigned long v = strtoul(s, &end, 10);
  if (errno || end == s || *end || v > 1000000) return 0;
  *out = (unsigned)v;
  return 1;
}

/* Runs one command of ARGC words; returns NULL or the reason it failed. */
static const char* Run(struct wl_display* d, struct zwlr_virtual_pointer_v1* p, int argc,
                       char** argv) {
  if (argc == 3 && strcmp(argv[0], "move") == 0) {
    unsigned x, y;
    if (!ParseHalves(argv[1], &x) || !ParseHalves(argv[2], &y) || x > 2 * layout_w ||
        y > 2 * layout_h)
      return "move: bad point";
    /* The extent in halves too: the compositor maps x / extent onto the layout. */
    zwlr_virtual_pointer_v1_motion_absolute(p, NowMs(), x, y, 2 * layout_w, 2 * layout_h);
  } else if (argc == 2 && (strcmp(argv[0], "down") == 0 || strcmp(argv[0], "up") == 0)) {
    int code = ButtonCode(argv[1]);
    if (code < 0) return "unknown button";
    int down = argv[0][0] == 'd';
    zwlr_virtual_pointer_v1_button(
        p, NowMs(), (uint32_t)code,
        down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    pressed[code - kLeft] = down;
  } else if (argc == 2 && strcmp(argv[0], "sleep") == 0) {
    unsigned ms;
    if (!ParseUint(argv[1], &ms)) return "sleep: bad time";
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
    return NULL;
  } else {
    return "unknown command";
  }
  zwlr_virtual_pointer_v1_frame(p);
  if (wl_display_roundtrip(d) < 0) return "the compositor went away";
  return NULL;
}

static int Words(char* line, char** words, int max) {
  int n = 0;
  for (char* w = strtok(line, " \t\r\n"); w && n < max; w = strtok(NULL, " \t\r\n")) words[n++] = w;
  return n;
}

static int Arity(const char* cmd) {
  return strcmp(cmd, "move") == 0 ? 3 : 2;
}

int main(int argc, char** argv) {
  if (argc < 4 || !ParseUint(argv[1], &layout_w) || !ParseUint(argv[2], &layout_h) || !layout_w ||
      !layout_h) {
    fprintf(stderr, "usage: %s LAYOUT_W LAYOUT_H (COMMAND... | -)\n", argv[0]);
    return 1;
  }
  struct wl_display* d = wl_display_connect(NULL);
  if (!d) {
    fprintf(stderr, "wl_pointer_drive: cannot connect to the compositor\n");
    return 1;
  }
  struct wl_registry* reg = wl_display_get_registry(d);
  wl_registry_add_listener(reg, &kRegistry, NULL);
  wl_display_roundtrip(d);
  if (!manager) {
    fprintf(stderr, "wl_pointer_drive: the compositor has no virtual pointers\n");
    return 1;
  }
  struct zwlr_virtual_pointer_v1* p =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
  wl_display_roundtrip(d);
  // The headless seat has a pointer only while this device exists: its clients learn of
  // it now and ask for their wl_pointer. Give them a moment, as a real mouse that is
  // there all along would, so that the first event is not sent before they listen
  // (wtype -s does the same for keys).
  struct timespec settle = {0, 300 * 1000000L};
  nanosleep(&settle, NULL);

  int status = 0;
  if (argc == 4 && strcmp(argv[3], "-") == 0) {
    char line[256];
    char* words[4];
    while (fgets(line, sizeof line, stdin)) {
      int n = Words(line, words, 4);
      if (n == 0) continue;
      const char* err = Run(d, p, n, words);
      if (err)
        printf("error %s\n", err);
      else
        printf("ok\n");
      fflush(stdout);
    }
  } else {
    for (int i = 3; i < argc;) {
      int n = Arity(argv[i]);
      if (i + n > argc) n = argc - i;
      const char* err = Run(d, p, n, argv + i);
      if (err) {
        fprintf(stderr, "wl_pointer_drive: %s: %s\n", argv[i], err);
        status = 1;
        break;
      }
      i += n;
    }
  }
  for (int b = 0; b < 3; b++) {
    if (!pressed[b]) continue;
    zwlr_virtual_pointer_v1_button(p, NowMs(), (uint32_t)(kLeft + b),
                                   WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(p);
  }
  zwlr_virtual_pointer_v1_destroy(p);
  wl_display_roundtrip(d);
  wl_display_disconnect(d);
  return status;
}
