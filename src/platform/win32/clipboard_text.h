// Text onto the Windows clipboard, as the capture window and the settings window put a
// link there.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

#include "platform/busy_retry.h"

namespace kadrix::win32 {

enum class ClipboardOutcome {
  Done,     // the clipboard holds `text` as CF_UNICODETEXT
  Busy,     // another program held the clipboard open the whole time: nothing changed
  Refused,  // opened, but the text could not be set (no memory, a refusal)
};

// Puts `text` on the clipboard, owned by `owner` (the text stays after the program
// ends). A clipboard that another program holds open for a moment is waited for
// (BusyRetry); one that it holds longer gives Busy.
inline ClipboardOutcome PutClipboardText(HWND owner, const std::u16string& text) {
  if (!RetryWhileBusy([owner] { return OpenClipboard(owner) != FALSE; }))
    return ClipboardOutcome::Busy;
  EmptyClipboard();
  const size_t bytes = (text.size() + 1) * sizeof(char16_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  bool ok = false;
  if (memory) {
    if (void* p = GlobalLock(memory)) {
      std::memcpy(p, text.c_str(), bytes);
      GlobalUnlock(memory);
      ok = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    }
    if (!ok) GlobalFree(memory);
  }
  CloseClipboard();
  return ok ? ClipboardOutcome::Done : ClipboardOutcome::Refused;
}

}  // namespace kadrix::win32
