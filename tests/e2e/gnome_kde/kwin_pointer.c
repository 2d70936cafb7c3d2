/* kwin_pointer: a mouse and keys for tests on KWin, through its fake input protocol
 * (org_kde_kwin_fake_input). KWin offers that protocol only to a program whose desktop
 * file names it in X-KDE-Wayland-Interfaces and whose Exec is this program's path.
 *
 *   kwin_pointer COMMAND...     run the commands, then exit
 *   kwin_pointer -              one command a line from stdin; "ok" or "error ..." back
 * Commands (layout coordinates, logical pixels):
 *   move X Y        the pointer to (X, Y)
 *   down BUTTON     press BUTTON (left, middle, right); up BUTTON releases it
 *   key NAME        press and release a key (Escape, Return, Shift_L, Print)
 *   sleep MS        wait MS milliseconds
 * Each command ends with a round trip, so KWin has handled it when the next one starts.
 * A button still pressed at the end is released. Exit status: 0, or 1 with a message. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "fake-input-client.h"

enum { kLeft = 0x110, kRight = 0x111, kMiddle = 0x112 };

static struct org_kde_kwin_fake_input* input;
static int pressed[3];

static void OnGlobal(void* data, struct wl_registry* reg, uint32_t name, const char* iface,
                     uint32_t version) {
  (void)data;
  if (strcmp(iface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
    input = wl_registry_bind(reg, name, &org_kde_kwin_fake_input_interface, 4);
}

static void OnGlobalRemove(void* data, struct wl_registry* reg, uint32_t name) {
  (void)data;
  (void)reg;
  (void)name;
}

static const struct wl_registry_listener kRegistry = {OnGlobal, OnGlobalRemove};

static int ParseNumber(const char* s, double* out) {
  char* end;
  errno = 0;
  *out = strtod(s, &end);
  return !errno && end != s && !*end && *out >= 0 && *out <= 1000000;
}

static int ButtonCode(const char* name) {
  if (strcmp(name, "left") == 0) return kLeft;
  if (strcmp(name, "right") == 0) return kRight;
  if (strcmp(name, "middle") == 0) return kMiddle;
  return -1;
}

static int KeyCode(const char* name) {
  if (strcmp(name, "Escape") == 0) return 1; /* Linux input codes */
  if (strcmp(name, "Return") == 0) return 28;
  if (strcmp(name, "Shift_L") == 0) return 42;
  if (strcmp(name, "Print") == 0) return 99;
  return -1;
}

/* Runs one command of ARGC words; returns NULL or the reason it failed. */
static const char* Run(struct wl_display* d, int argc, char** argv) {
  if (argc == 3 && strcmp(argv[0], "move") == 0) {
    double x, y;
    if (!ParseNumber(argv[1], &x) || !ParseNumber(argv[2], &y)) return "move: bad point";
    org_kde_kwin_fake_input_pointer_motion_absolute(input, wl_fixed_from_double(x),
                                                    wl_fixed_from_double(y));
  } else if (argc == 2 && (strcmp(argv[0], "down") == 0 || strcmp(argv[0], "up") == 0)) {
    int code = ButtonCode(argv[1]);
    if (code < 0) return "unknown button";
    int down = argv[0][0] == 'd';
    org_kde_kwin_fake_input_button(input, (uint32_t)code, down ? 1 : 0);
    pressed[code - kLeft] = down;
  } else if (argc == 2 && strcmp(argv[0], "key") == 0) {
    int code = KeyCode(argv[1]);
    if (code < 0) return "unknown key";
    org_kde_kwin_fake_input_keyboard_key(input, (uint32_t)code, 1);
    org_kde_kwin_fake_input_keyboard_key(input, (uint32_t)code, 0);
  } else if (argc == 2 && strcmp(argv[0], "sleep") == 0) {
    double ms;
    if (!ParseNumber(argv[1], &ms)) return "sleep: bad time";
    struct timespec ts = {(time_t)(ms / 1000), (long)((unsigned long)ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
    return NULL;
  } else {
    return "unknown command";
  }
  if (wl_display_roundtrip(d) < 0) return "the compositor went away";
  return NULL;
}

static int Words(char* line, char** words, int max) {
  int n = 0;
  for (char* w = strtok(line, " \t\r\n"); w && n < max; w = strtok(NULL, " \t\r\n")) words[n++] = w;
  return n;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s (COMMAND... | -)\n", argv[0]);
    return 1;
  }
  struct wl_display* d = wl_display_connect(NULL);
  if (!d) {
    fprintf(stderr, "kwin_pointer: cannot connect to the compositor\n");
    return 1;
  }
  struct wl_registry* reg = wl_display_get_registry(d);
  wl_registry_add_listener(reg, &kRegistry, NULL);
  wl_display_roundtrip(d);
  if (!input) {
    fprintf(stderr,
            "kwin_pointer: the compositor offers no fake input (version 4) to this program "
            "(is its desktop file with X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input found?)\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(input, "kadrix tests", "drive the pointer");
  wl_display_roundtrip(d);

  int status = 0;
  if (argc == 2 && strcmp(argv[1], "-") == 0) {
    char line[256];
    char* words[4];
    while (fgets(line, sizeof line, stdin)) {
      int n = Words(line, words, 4);
      if (n == 0) continue;
      const char* err = Run(d, n, words);
      if (err)
        printf("error %s\n", err);
      else
        printf("ok\n");
      fflush(stdout);
    }
  } else {
    for (int i = 1; i < argc;) {
      int n = strcmp(argv[i], "move") == 0 ? 3 : 2;
      if (i + n > argc) n = argc - i;
      const char* err = Run(d, n, argv + i);
      if (err) {
        fprintf(stderr, "kwin_pointer: %s: %s\n", argv[i], err);
        status = 1;
        break;
      }
      i += n;
    }
  }
  for (int b = 0; b < 3; b++)
    if (pressed[b]) org_kde_kwin_fake_input_button(input, (uint32_t)(kLeft + b), 0);
  wl_display_roundtrip(d);
  wl_display_disconnect(d);
  return status;
}
