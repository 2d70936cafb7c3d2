// The settings window's procedure under an action that throws: the history tab's
// model here fails its Copy as a thread that cannot start or a full memory would. The
// error must be told in a box of the window and the window go on (it then closes as
// usual and RunSettingsWindow returns), never cross into the system's code.
// Prints "returned N; box: TEXT" and exits 0 when the box said "boom.".
#include <windows.h>
// windows.h first
#include <commctrl.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/startup.h"
#include "platform/text.h"

namespace {

class Fields : public kadrix::SettingsWindowModel {
 public:
  kadrix::SettingsFields Load() override {
    kadrix::SettingsFields f{};
    f[kadrix::kFieldProxyMode].Text = u"none";
    return f;
  }
  std::u16string Save(const kadrix::SettingsFields&) override { return {}; }
};

class ThrowingHistory : public kadrix::HistoryWindowModel {
 public:
  ThrowingHistory() {
    kadrix::HistoryTabRow row;
    row.Time = u"2027-01-03 12:00:00";
    row.Link = u"http://x/1.png";
    rows_.push_back(row);
  }
  void Reload() override {}
  const std::vector<kadrix::HistoryTabRow>& Rows() const override { return rows_; }
  const kadrix::HistoryTabNote& Note() const override { return note_; }
  std::u16string Copy(size_t) override { throw std::runtime_error("boom"); }
  std::u16string Open(size_t) override { return {}; }
  std::u16string DeleteQuestion(size_t) const override { return {}; }
  bool StartDelete(size_t, std::function<void()>) override { return false; }
  bool Deleting() const override { return false; }
  std::u16string FinishDelete() override { return {}; }
  void CancelDelete() override {}

 private:
  std::vector<kadrix::HistoryTabRow> rows_;
  kadrix::HistoryTabNote note_;
};

// Polls up to 20 s for `find` to give a window.
template <typename Find>
HWND WaitFor(Find find) {
  for (int i = 0; i < 400; ++i) {
    if (HWND w = find()) return w;
    Sleep(50);
  }
  return nullptr;
}

}  // namespace

int main() {
  Fields fields;
  ThrowingHistory history;
  std::wstring boxText;
  std::atomic<bool> driven{false};
  std::thread driver([&] {
    // Shown, with its list filled: the window is built by then.
    HWND window = WaitFor([]() -> HWND {
      HWND w = FindWindowW(L"KadrixSettings", nullptr);
      HWND list = w && IsWindowVisible(w) ? GetDlgItem(w, 300) : nullptr;
      return list && SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == 1 ? w : nullptr;
    });
    if (!window) return;  // the window then never closes: the script's timeout says so
    HWND list = GetDlgItem(window, 300);
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(301, BN_CLICKED), 0);
    HWND box = WaitFor([window] {
      HWND b = FindWindowW(L"#32770", L"Kadrix");
      return b && GetWindow(b, GW_OWNER) == window ? b : nullptr;
    });
    if (box) {
      wchar_t text[256] = {};
      GetDlgItemTextW(box, 0xFFFF, text, 256);
      boxText = text;
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      WaitFor([box] { return IsWindow(box) ? nullptr : box; });
    }
    driven = true;
    PostMessageW(window, WM_CLOSE, 0, 0);
  });
  int code = -1;
  std::string escaped;
  try {
    code = kadrix::RunSettingsWindow(fields, history);
  } catch (const std::exception& e) {
    escaped = e.what();
  }
  driver.join();
  const std::u16string text(boxText.begin(), boxText.end());
  std::printf("returned %d; box: %s%s%s\n", code, kadrix::Utf16ToUtf8(text).c_str(),
              escaped.empty() ? "" : "; escaped: ", escaped.c_str());
  return code == 0 && driven && text == u"boom." && escaped.empty() ? 0 : 1;
}
