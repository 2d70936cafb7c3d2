// Drives a window of another process through its controls, for the end-to-end tests:
//   dialog_driver.exe CLASS STEP...
// STEP: set:ID:TEXT (WM_SETTEXT), click:ID (BM_CLICK), text:ID (prints the control's
// text), statics (prints every static control's text, one a line), gone (waits until
// the window is destroyed), tab:ID:INDEX (moves the tab control to that tab, as a click
// does), rows:ID (prints the rows of the list view, its cells joined by " | "),
// select:ID:ROW (selects that row of the list view), wait:ID:ROW:COLUMN:TEXT (waits up
// to 30 s until that cell of the list view reads TEXT). Waits up to 30 s for a shown
// window of class CLASS, or with title=TITLE for one of that title. Exit status 1 when
// a step cannot be done.
#include <windows.h>
// windows.h first
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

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

// A block of memory in the window's process: list view messages take pointers, which
// must point into the process that owns the control.
class RemoteBlock {
 public:
  RemoteBlock(HWND window, size_t size) : size_(size) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process_) address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
  }
  ~RemoteBlock() {
    if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  bool ok() const { return address_ != nullptr; }
  char* at(size_t offset) const { return static_cast<char*>(address_) + offset; }
  bool Write(size_t offset, const void* data, size_t n) const {
    return offset + n <= size_ && WriteProcessMemory(process_, at(offset), data, n, nullptr);
  }
  bool Read(size_t offset, void* data, size_t n) const {
    return offset + n <= size_ && ReadProcessMemory(process_, at(offset), data, n, nullptr);
  }

 private:
  HANDLE process_ = nullptr;
  void* address_ = nullptr;
  size_t size_;
};

constexpr int kTextChars = 2048;

// The cells of every row of the list view `list`.
bool ListRows(HWND list, std::vector<std::vector<std::wstring>>& rows) {
  RemoteBlock block(list, sizeof(LVITEMW) + kTextChars * sizeof(wchar_t));
  if (!block.ok()) return false;
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  const int columns = header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 1;
  const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  rows.assign(static_cast<size_t>(count), {});
  for (int r = 0; r < count; ++r) {
    for (int c = 0; c < columns; ++c) {
      LVITEMW item{};
      item.iSubItem = c;
      item.pszText = reinterpret_cast<wchar_t*>(block.at(sizeof(LVITEMW)));
      item.cchTextMax = kTextChars;
      if (!block.Write(0, &item, sizeof item)) return false;
      const LRESULT n = SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(r),
                                     reinterpret_cast<LPARAM>(block.at(0)));
      std::wstring text(static_cast<size_t>(n), L'\0');
      if (n > 0 && !block.Read(sizeof(LVITEMW), text.data(), text.size() * sizeof(wchar_t)))
        return false;
      rows[static_cast<size_t>(r)].push_back(text);
    }
  }
  return true;
}

std::vector<std::wstring> Split(const std::wstring& text, size_t parts) {
  std::vector<std::wstring> out;
  size_t at = 0;
  while (out.size() + 1 < parts) {
    const size_t colon = text.find(L':', at);
    if (colon == std::wstring::npos) break;
    out.push_back(text.substr(at, colon - at));
    at = colon + 1;
  }
  out.push_back(text.substr(at));
  return out;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 2) return Fail(L"usage: dialog_driver CLASS STEP...");
  HWND window = nullptr;
  // Only a shown window: its controls are all made before it is shown.
  const std::wstring wanted = argv[1];
  const bool byTitle = wanted.rfind(L"title=", 0) == 0;
  for (int i = 0; i < 300; ++i) {
    window = byTitle ? FindWindowW(nullptr, wanted.substr(6).c_str())
                     : FindWindowW(wanted.c_str(), nullptr);
    if (window && IsWindowVisible(window)) break;
    window = nullptr;
    Sleep(100);
  }
  if (!window) return Fail(L"no window " + wanted);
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
    if (kind == L"tab") {
      SendMessageW(control, TCM_SETCURFOCUS,
                   static_cast<WPARAM>(_wtoi(step.substr(second + 1).c_str())), 0);
    } else if (kind == L"rows") {
      std::vector<std::vector<std::wstring>> rows;
      if (!ListRows(control, rows)) return Fail(L"cannot read the list " + std::to_wstring(id));
      for (const auto& row : rows) {
        std::wstring line;
        for (size_t c = 0; c < row.size(); ++c) line += (c ? L" | " : L"") + row[c];
        Print(line);
      }
    } else if (kind == L"select") {
      RemoteBlock block(control, sizeof(LVITEMW));
      LVITEMW item{};
      item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      item.state = LVIS_SELECTED | LVIS_FOCUSED;
      if (!block.ok() || !block.Write(0, &item, sizeof item) ||
          !SendMessageW(control, LVM_SETITEMSTATE,
                        static_cast<WPARAM>(_wtoi(step.substr(second + 1).c_str())),
                        reinterpret_cast<LPARAM>(block.at(0))))
        return Fail(L"cannot select in " + step);
    } else if (kind == L"wait") {
      // wait:ID:ROW:COLUMN:TEXT
      const std::vector<std::wstring> parts = Split(step, 5);
      if (parts.size() != 5) return Fail(L"bad step " + step);
      const size_t row = static_cast<size_t>(_wtoi(parts[2].c_str()));
      const size_t column = static_cast<size_t>(_wtoi(parts[3].c_str()));
      bool seen = false;
      for (int t = 0; t < 300 && !seen; ++t) {
        std::vector<std::vector<std::wstring>> rows;
        seen = ListRows(control, rows) && row < rows.size() && column < rows[row].size() &&
               rows[row][column] == parts[4];
        if (!seen) Sleep(100);
      }
      if (!seen)
        return Fail(L"the list never read " + parts[4] + L" at " + parts[2] + L":" + parts[3]);
    } else if (kind == L"set") {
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
