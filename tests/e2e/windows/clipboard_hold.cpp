// Holds the clipboard open for a moment, as a clipboard manager or a remote-desktop
// client does, for the end-to-end tests:
//   clipboard_hold.exe GO HELD MS TEXT
// Waits (up to 60 s) until the file GO exists, then opens the clipboard, puts TEXT on
// it, writes "held" to the file HELD, keeps the clipboard open for MS milliseconds and
// closes it. Writes "failed" to HELD and exits with status 1 when the clipboard cannot
// be opened.
#include <windows.h>
// windows.h first
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

bool Exists(const wchar_t* path) {
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

void Write(const wchar_t* path, const char* text) {
  // Written under another name and renamed, so that a reader never sees half of it.
  const std::wstring partial = std::wstring(path) + L".part";
  if (FILE* f = _wfopen(partial.c_str(), L"w")) {
    std::fputs(text, f);
    std::fclose(f);
    MoveFileExW(partial.c_str(), path, MOVEFILE_REPLACE_EXISTING);
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 5) return 2;
  const wchar_t* go = argv[1];
  const wchar_t* held = argv[2];
  const DWORD ms = static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10));
  const std::wstring text = argv[4];
  for (int i = 0; !Exists(go); ++i) {
    if (i >= 60000) return 1;
    Sleep(1);
  }
  if (!OpenClipboard(nullptr)) {
    Write(held, "failed");
    return 1;
  }
  EmptyClipboard();
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* p = GlobalLock(memory)) {
      std::memcpy(p, text.c_str(), bytes);
      GlobalUnlock(memory);
      if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
    } else {
      GlobalFree(memory);
    }
  }
  Write(held, "held");
  Sleep(ms);
  CloseClipboard();
  return 0;
}
