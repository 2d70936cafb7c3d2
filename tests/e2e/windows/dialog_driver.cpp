// Drives a window of another process through its controls, for the end-to-end tests:
//   dialog_driver.exe CLASS STEP...
// STEP: set:ID:TEXT (WM_SETTEXT), click:ID (BM_CLICK), text:ID (prints the control's
// text), statics (prints every static control's text, one a line), gone (waits until
// the window is destroyed). Waits up to 30 s for a shown window of class CLASS. Exit status
// 1 when a step cannot be done.
#include <windows.h>
// windows.h first
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

void Print(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

std::wstring TextOf(HWND control) {
  wchar_t buffer[4096];
  const LRESULT n = SendMessageW(control, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer));
  return std::wstring(buffer, static_cast<size_t>(n));
}

BOOL CALLBACK PrintStatic(HWND child, LPARAM) {
  wchar_t cls[64];
  GetClassNameW(child, cls, 64);
  if (lstrcmpiW(cls, L"Static") == 0) {
    const std::wstring text = TextOf(child);
    if (!text.empty()) Print(text);
  }
  return TRUE;
}

int Fail(const std::wstring& why) {
  Print(L"dialog_driver: " + why);
  return 1;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 2) return Fail(L"usage: dialog_driver CLASS STEP...");
  HWND window = nullptr;
  // Only a shown window: its controls are all made before it is shown.
  for (int i = 0; i < 300; ++i) {
    window = FindWindowW(argv[1], nullptr);
    if (window && IsWindowVisible(window)) break;
    window = nullptr;
    Sleep(100);
  }
  if (!window) return Fail(L"no window of class " + std::wstring(argv[1]));
  for (int i = 2; i < argc; ++i) {
    const std::wstring step = argv[i];
    const size_t colon = step.find(L':');
    const std::wstring kind = step.substr(0, colon);
    if (kind == L"statics") {
      EnumChildWindows(window, &PrintStatic, 0);
      continue;
    }
    if (kind == L"gone") {
      for (int t = 0; t < 300 && IsWindow(window); ++t) Sleep(100);
      if (IsWindow(window)) return Fail(L"the window is still there");
      continue;
    }
    if (colon == std::wstring::npos) return Fail(L"bad step " + step);
    const size_t second = step.find(L':', colon + 1);
    const int id = _wtoi(step.substr(colon + 1, second - colon - 1).c_str());
    HWND control = GetDlgItem(window, id);
    if (!control) return Fail(L"no control " + std::to_wstring(id));
    if (kind == L"set") {
      const std::wstring text = second == std::wstring::npos ? L"" : step.substr(second + 1);
      SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    } else if (kind == L"click") {
      // Posted: the click may close the window, and a send would wait on it.
      PostMessageW(control, BM_CLICK, 0, 0);
      Sleep(300);
    } else if (kind == L"text") {
      Print(TextOf(control));
    } else {
      return Fail(L"bad step " + step);
    }
  }
  return 0;
}
