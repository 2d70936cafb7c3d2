// The entry points of the kadrix-qtui module (qt_message_box.cpp), loaded with dlopen by
// qt_loader.cpp. Plain C types only: the module and the program share no C++ objects.
#pragma once

#include <cstddef>

#define KADRIX_QTUI_EXPORT __attribute__((visibility("default")))

extern "C" {
// A modal error box (Critical icon, one "ОК" button) with `caption` and the plain text
// `text` (UTF-16), transient for the X window `owner` (0: none), raised and focused.
// Starts Qt (xcb, high-DPI scaling off) on first use. Returns when the box is closed.
KADRIX_QTUI_EXPORT void kadrix_qtui_error_box(const char16_t* caption, size_t captionLength, const char16_t* text,
                                              size_t textLength, unsigned long owner);
// Ends Qt, if it was started.
KADRIX_QTUI_EXPORT void kadrix_qtui_shutdown();
}
