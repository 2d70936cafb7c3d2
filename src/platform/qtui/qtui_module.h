// The entry points of the kadrix-qtui module (qt_message_box.cpp), loaded with dlopen by
// qt_loader.cpp. Plain C types only: the module and the program share no C++ objects.
#pragma once

#include <cstddef>

#define KADRIX_QTUI_EXPORT __attribute__((visibility("default")))

extern "C" {
// A modal error box (Critical icon, one "ОК" button) with `caption` and the plain text
// `text` (UTF-16), transient for the X window `owner` (0: none), raised and focused.
// Starts Qt (xcb, high-DPI scaling off) on first use. Returns when the box is closed.
KADRIX_QTUI_EXPORT void kadrix_qtui_error_box(const char16_t* caption, size_t captionLength,
                                              const char16_t* text, size_t textLength,
                                              unsigned long owner);

// One field of the settings window (see platform/startup.h, SettingsFieldState): the
// text shown (never a password), the store's error for it, whether a password is kept,
// and, from the window, whether the user changed it. Texts are UTF-16, not terminated.
struct kadrix_qtui_field {
  const char16_t* text;
  size_t textLength;
  const char16_t* error;
  size_t errorLength;
  int kept;
  int changed;
};
// Saves the edited fields (`count` of them). Returns 0 when saved; otherwise points
// *problem at what is wrong (valid until the next call) and returns non-zero.
typedef int (*kadrix_qtui_save_fn)(void* context, const struct kadrix_qtui_field* fields,
                                   size_t count, const char16_t** problem, size_t* problemLength);
// The settings window with `count` fields in the order of SettingsField. Starts Qt on
// the session's own platform (wayland or xcb). "Сохранить" calls `save` and closes
// the window when it succeeds, or shows the problem and stays; "Отмена" closes without
// saving. Returns the exit code: 0.
KADRIX_QTUI_EXPORT int kadrix_qtui_settings_window(const struct kadrix_qtui_field* fields,
                                                   size_t count, kadrix_qtui_save_fn save,
                                                   void* context);
// Ends Qt, if it was started.
KADRIX_QTUI_EXPORT void kadrix_qtui_shutdown();
}
