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
// One row of the history tab (see platform/startup.h, HistoryTabRow).
struct kadrix_qtui_history_row {
  const char16_t* time;
  size_t timeLength;
  const char16_t* link;
  size_t linkLength;
  const char16_t* size;
  size_t sizeLength;
  const char16_t* state;
  size_t stateLength;
  int canDelete;
};
// A text handed back by the program: valid until its next call.
struct kadrix_qtui_text {
  const char16_t* text;
  size_t length;
};
// Called by the program from another thread when a deletion's outcome is ready.
typedef void (*kadrix_qtui_wake_fn)(void* token);
// The history tab's model (platform/startup.h, HistoryWindowModel), on the program's
// side: each call is made on the window's thread and returns at once, except
// `start_delete`'s `finished`.
struct kadrix_qtui_history {
  void* context;
  // Reads the history again (the tab is shown).
  void (*reload)(void* context);
  // The rows now (valid until the next call) and the line to show under them (a
  // problem when *problem is non-zero). Read again after each call below.
  void (*rows)(void* context, const struct kadrix_qtui_history_row** rows, size_t* count,
               struct kadrix_qtui_text* note, int* problem);
  // Copy and open the row's link.
  void (*copy)(void* context, size_t row);
  void (*open)(void* context, size_t row);
  // The confirmation to ask before deleting the row; empty when it cannot be deleted.
  void (*question)(void* context, size_t row, struct kadrix_qtui_text* question);
  // Starts the deletion; `finished(token)` comes from another thread when its outcome
  // is ready. Non-zero when it started.
  int (*start_delete)(void* context, size_t row, kadrix_qtui_wake_fn finished, void* token);
  // Takes the outcome, on the window's thread once `finished` has come.
  void (*finish_delete)(void* context);
};
// The row "Клавиша для снимка" of the settings window, on the program's side. With a
// `line` the program does not bind the key on this desktop: the row shows that text
// (what to add to the desktop's configuration) instead of a field.
struct kadrix_qtui_shortcut {
  void* context;
  struct kadrix_qtui_text current;  // the key bound now; empty: none
  struct kadrix_qtui_text line;
  // Whether the typed key is understood (empty: no key): 0 when it is, otherwise
  // *problem says why (valid until the next call).
  int (*check)(void* context, const char16_t* key, size_t length, struct kadrix_qtui_text* problem);
  // Binds the typed key, or removes the binding for an empty text: 0 when done,
  // otherwise *problem says what went wrong.
  int (*apply)(void* context, const char16_t* key, size_t length, struct kadrix_qtui_text* problem);
};
// The settings window with `count` fields in the order of SettingsField, the key's row
// over `shortcut` (none when null) and a second tab, "История", over `history`. Starts Qt on the session's own platform (wayland or
// xcb). "Сохранить" checks a changed key, calls `save`, then applies the key, and closes
// the window when all of it succeeds, or shows the problem and stays; "Отмена" closes without saving. Returns the exit code: 0.
KADRIX_QTUI_EXPORT int kadrix_qtui_settings_window(const struct kadrix_qtui_field* fields,
                                                   size_t count, kadrix_qtui_save_fn save,
                                                   void* context,
                                                   const struct kadrix_qtui_shortcut* shortcut,
                                                   const struct kadrix_qtui_history* history);
// Ends Qt, if it was started.
KADRIX_QTUI_EXPORT void kadrix_qtui_shutdown();
}
