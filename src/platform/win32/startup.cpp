// The Windows answers to the command line (a message box: the program has no console)
// and the settings window, a plain Win32 dialog built from controls at run time, with
// a second tab that lists the history of uploads.
#include "platform/startup.h"

#include <windows.h>
// windows.h first
#include <commctrl.h>
#include <shellapi.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"
#include "platform/win32/clipboard_text.h"
#include "platform/win32/core/files.h"
#include "platform/win32/window_layout.h"

namespace kadrix {

std::string SettingsPlaceText() {
  return "HKEY_CURRENT_USER\\Software\\Brenmoor\\Kadrix";
}

void ShowCommandLineText(const std::string& text, bool error) {
  const std::u16string body = Utf8ToUtf16(text);
  MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(body.c_str()), L"Kadrix",
              (error ? MB_ICONERROR : MB_ICONINFORMATION) | MB_OK | MB_SETFOREGROUND);
}

bool WriteStandardOutput(const std::string& text) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    const std::u16string wide = Utf8ToUtf16(text);
    DWORD written = 0;
    return WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
           written == wide.size();
  }
  return WriteWhole(out, text.data(), text.size()) == 0;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv + (argc > 0), argv + (argc > 0 ? argc : 0));
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) {
    const std::wstring arg(wide[i]);
    out.push_back(Utf16ToUtf8(std::u16string(arg.begin(), arg.end())));
  }
  LocalFree(wide);
  return out;
}

int SetShortcutKey(const std::string&) {
  ShowCommandLineText(
      "В Windows клавишу, которая запускает Kadrix, задаёт установщик: это клавиша ярлыка "
      "«Kadrix» в меню «Пуск» (Свойства ярлыка, поле «Быстрый вызов»).\n",
      true);
  return 1;
}

namespace {

// Control identifiers: the edit of field i is kEditBase + i.
constexpr int kEditBase = 100;
constexpr int kAuto = 200, kNone = 201, kManual = 202;
constexpr int kDropPwd = 210, kDropProxyPwd = 211;
constexpr int kProblem = 220;
constexpr int kTabs = 250;
// The dialog's width and the right edge of its controls, in 96-dpi pixels.
constexpr int kWidth = 680, kRight = kWidth - 20;
constexpr int kHistoryList = 300, kCopy = 301, kOpen = 302, kDelete = 303, kHistoryMessage = 304;
constexpr int kDeleteConfirm = 310;  // the confirmation's "Удалить"
// Posted by the deletion's worker when its outcome is ready.
constexpr UINT kDeleteFinished = WM_APP + 1;

// The settings window while it is open: the owner of what the history tab puts on the
// clipboard.
HWND g_settingsWindow = nullptr;

std::wstring W(const std::u16string& s) {
  return std::wstring(s.begin(), s.end());
}
std::u16string U(const std::wstring& s) {
  return std::u16string(s.begin(), s.end());
}

// The DPI of the monitor that `window` is on (GetDpiForWindow, Windows 10 1607 and
// later), else the system's.
int DpiOf(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = [] {
    HMODULE user = GetModuleHandleW(L"user32.dll");
    return user ? reinterpret_cast<GetDpi>(
                      reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")))
                : nullptr;
  }();
  return win32::UsableDpi(getDpiForWindow && window ? getDpiForWindow(window) : 0,
                          GetDpiForSystem());
}

std::wstring TextOf(HWND control) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

class SettingsDialog {
 public:
  SettingsDialog(SettingsWindowModel& model, HistoryWindowModel& history)
      : model_(model), history_(history), fields_(model.Load()) {}

  int Run() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &SettingsDialog::Proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"KadrixSettings";
    RegisterClassExW(&wc);
    // Sized for the system's DPI first; once the window is on its monitor, the layout
    // follows that monitor's (Build), and WM_DPICHANGED when the window moves to
    // another.
    dpi_ = DpiOf(nullptr);
    RECT frame{0, 0, S(kWidth), S(height_)};
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    AdjustWindowRect(&frame, style, FALSE);
    window_ = CreateWindowExW(WS_EX_DLGMODALFRAME, wc.lpszClassName, L"Kadrix — настройки", style,
                              CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                              frame.bottom - frame.top, nullptr, nullptr, instance, this);
    if (!window_) throw PlatformError("Не удалось открыть окно настроек.");
    g_settingsWindow = window_;
    dpi_ = DpiOf(window_);
    font_ = MakeFont();
    Build();
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
    SetFocus(edit_[kFieldSendURL]);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (IsDialogMessageW(window_, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    g_settingsWindow = nullptr;
    history_.CancelDelete();
    DeleteObject(font_);
    return 0;
  }

 private:
  int S(int v) const { return win32::ScaleToDpi(v, dpi_); }

  HFONT MakeFont() const {
    return CreateFontW(-MulDiv(9, dpi_, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                       CLEARTYPE_QUALITY, 0, L"Segoe UI");
  }

  // A control laid out at 96 DPI (x, y, w, h), placed at the window's DPI.
  HWND Add(const wchar_t* cls, const std::wstring& text, DWORD style, int x, int y, int w, int h,
           int id, DWORD exStyle = 0) {
    const win32::DesignRect design{x, y, w, h};
    const win32::DesignRect r = win32::ScaleToDpi(design, dpi_);
    HWND c = CreateWindowExW(exStyle, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, r.X, r.Y,
                             r.Width, r.Height, window_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             GetModuleHandleW(nullptr), nullptr);
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    if (page_) page_->push_back(c);
    if (c) placed_.push_back({c, design});
    return c;
  }

  // The window went to a monitor of another DPI: its controls and font follow it, and
  // the window takes the rectangle that the system suggests.
  void DpiChanged(int dpi, const RECT& suggested) {
    dpi_ = win32::UsableDpi(static_cast<unsigned>(dpi), 0);
    HFONT old = font_;
    font_ = MakeFont();
    for (const Placed& p : placed_) {
      const win32::DesignRect r = win32::ScaleToDpi(p.Design, dpi_);
      SetWindowPos(p.Control, nullptr, r.X, r.Y, r.Width, r.Height, SWP_NOZORDER | SWP_NOACTIVATE);
      SendMessageW(p.Control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    }
    if (old) DeleteObject(old);
    SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // A labelled edit for field `f` at row y, with a note under it when the stored
  // value could not be read. Returns the next row.
  int Row(int x, int y, const wchar_t* label, SettingsField f, bool password) {
    Add(L"STATIC", label, SS_LEFT, x, y + 3, 120, 18, -1);
    DWORD style = WS_TABSTOP | ES_AUTOHSCROLL;
    if (password) style |= ES_PASSWORD;
    edit_[f] = Add(L"EDIT", W(fields_[f].Text), style, x + 125, y, kRight - x - 125, 22,
                   kEditBase + f, WS_EX_CLIENTEDGE);
    if (password && fields_[f].Kept)
      SendMessageW(edit_[f], EM_SETCUEBANNER, TRUE,
                   reinterpret_cast<LPARAM>(L"сохранён; пусто — не менять"));
    y += 28;
    if (password && fields_[f].Kept) {
      drop_[f] = Add(L"BUTTON", L"Удалить сохранённый пароль", WS_TABSTOP | BS_AUTOCHECKBOX,
                     x + 125, y, 300, 20, f == kFieldSendPwd ? kDropPwd : kDropProxyPwd);
      y += 24;
    }
    y = Note(x + 125, y, fields_[f].Error);
    return y;
  }

  int Note(int x, int y, const std::u16string& error) {
    if (error.empty()) return y;
    Add(L"STATIC", W(error) + L" — значение сохранится, только если его изменить.", SS_LEFT, x, y,
        kRight - x, 34, -1);
    return y + 36;
  }

  void Build() {
    // The tab control lies under the pages' controls, which are its siblings.
    tabs_ = Add(WC_TABCONTROLW, L"", WS_TABSTOP | WS_CLIPSIBLINGS, 8, 8, kWidth - 16, 100, kTabs);
    for (const wchar_t* name : {L"Настройки", L"История"}) {
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = const_cast<wchar_t*>(name);
      SendMessageW(tabs_, TCM_INSERTITEMW,
                   static_cast<WPARAM>(SendMessageW(tabs_, TCM_GETITEMCOUNT, 0, 0)),
                   reinterpret_cast<LPARAM>(&item));
    }
    page_ = &settingsPage_;
    int y = 44;
    y = Row(16, y, L"Адрес сервера:", kFieldSendURL, false);
    y = Row(16, y, L"Логин:", kFieldSendLogin, false);
    y = Row(16, y, L"Пароль:", kFieldSendPwd, true);
    y += 6;
    Add(L"STATIC", L"Прокси-сервер:", SS_LEFT, 16, y, 300, 18, -1);
    y += 22;
    const std::u16string& mode = fields_[kFieldProxyMode].Text;
    auto_ = Add(L"BUTTON", L"Автоматически", WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 28, y, 300,
                20, kAuto);
    none_ = Add(L"BUTTON", L"Без прокси", BS_AUTORADIOBUTTON, 28, y + 22, 300, 20, kNone);
    manual_ =
        Add(L"BUTTON", L"Этот прокси-сервер:", BS_AUTORADIOBUTTON, 28, y + 44, 300, 20, kManual);
    // An unreadable proxy value comes without a mode: no button is checked, so that any
    // choice replaces it.
    initialMode_ = mode == u"manual" ? kManual
                   : mode == u"none" ? kNone
                   : mode == u"auto" ? kAuto
                                     : 0;
    if (initialMode_) CheckRadioButton(window_, kAuto, kManual, initialMode_);
    y = Note(28, y + 68, fields_[kFieldProxyMode].Error);
    y = Row(44, y, L"Сервер:", kFieldProxyHost, false);
    y = Row(44, y, L"Порт:", kFieldProxyPort, false);
    y = Row(44, y, L"Логин:", kFieldProxyLogin, false);
    y = Row(44, y, L"Пароль:", kFieldProxyPwd, true);
    problem_ = Add(L"STATIC", L"", SS_LEFT, 16, y + 4, kRight - 16, 36, kProblem);
    y += 44;
    BuildHistory(y - 8);
    page_ = nullptr;
    SetWindowPos(tabs_, HWND_BOTTOM, S(8), S(8), S(kWidth - 16), S(y - 8), SWP_NOACTIVATE);
    for (Placed& p : placed_)  // a change of DPI lays the tab control out at this height
      if (p.Control == tabs_) p.Design.Height = y - 8;
    y += 8;
    Add(L"BUTTON", L"Сохранить", WS_TABSTOP | BS_DEFPUSHBUTTON, kRight - 208, y, 100, 28, IDOK);
    Add(L"BUTTON", L"Отмена", WS_TABSTOP | BS_PUSHBUTTON, kRight - 100, y, 100, 28, IDCANCEL);
    height_ = y + 40;
    RECT frame{0, 0, S(kWidth), S(height_)};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(window_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(window_, GWL_EXSTYLE)));
    SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    EnableManual();
  }

  // The history page over the tab control's area, down to `bottom`: the list, its
  // buttons and a line for what the program says back. Hidden until its tab is chosen.
  void BuildHistory(int bottom) {
    page_ = &historyPage_;
    list_ = Add(WC_LISTVIEWW, L"", WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 16,
                44, kRight - 16, bottom - 44 - 78, kHistoryList, WS_EX_CLIENTEDGE);
    SendMessageW(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP);
    const std::pair<const wchar_t*, int> columns[] = {
        {L"Время", 150},
        {L"Ссылка", kRight - 16 - 150 - 136 - 84 - 24},
        {L"Размер", 136},
        {L"Состояние", 84}};
    for (int i = 0; i < 4; ++i) {
      LVCOLUMNW column{};
      column.mask = LVCF_TEXT | LVCF_WIDTH;
      column.pszText = const_cast<wchar_t*>(columns[i].first);
      column.cx = S(columns[i].second);
      SendMessageW(list_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i),
                   reinterpret_cast<LPARAM>(&column));
    }
    const int row = bottom - 70;
    copy_ =
        Add(L"BUTTON", L"Копировать ссылку", WS_TABSTOP | BS_PUSHBUTTON, 16, row, 140, 28, kCopy);
    open_ = Add(L"BUTTON", L"Открыть", WS_TABSTOP | BS_PUSHBUTTON, 164, row, 100, 28, kOpen);
    delete_ = Add(L"BUTTON", L"Удалить с сервера…", WS_TABSTOP | BS_PUSHBUTTON, kRight - 160, row,
                  160, 28, kDelete);
    message_ = Add(L"STATIC", L"", SS_LEFT, 16, row + 32, kRight - 16, 34, kHistoryMessage);
    for (HWND c : historyPage_) ShowWindow(c, SW_HIDE);
    FillHistory();
  }

  // The list from the model's rows, keeping the selected row.
  void FillHistory() {
    const int keep = Selected();
    SendMessageW(list_, LVM_DELETEALLITEMS, 0, 0);
    const std::vector<HistoryTabRow>& rows = history_.Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::u16string* cells[] = {&rows[i].Time, &rows[i].Link, &rows[i].Size, &rows[i].State};
      for (int c = 0; c < 4; ++c) {
        std::wstring text = W(*cells[c]);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        item.iSubItem = c;
        item.pszText = text.data();
        SendMessageW(list_, c == 0 ? LVM_INSERTITEMW : LVM_SETITEMTEXTW, c == 0 ? 0 : i,
                     reinterpret_cast<LPARAM>(&item));
      }
    }
    if (keep >= 0 && static_cast<size_t>(keep) < rows.size()) {
      LVITEMW state{};
      state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      state.state = LVIS_SELECTED | LVIS_FOCUSED;
      SendMessageW(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(keep),
                   reinterpret_cast<LPARAM>(&state));
    }
    SetWindowTextW(message_, W(history_.Note().Text).c_str());
    UpdateHistoryButtons();
  }

  int Selected() const {
    return static_cast<int>(
        SendMessageW(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  }

  void UpdateHistoryButtons() {
    const int row = Selected();
    const std::vector<HistoryTabRow>& rows = history_.Rows();
    const bool any = row >= 0 && static_cast<size_t>(row) < rows.size();
    EnableWindow(copy_, any);
    EnableWindow(open_, any);
    EnableWindow(delete_, any && !history_.Deleting() && rows[static_cast<size_t>(row)].CanDelete);
  }

  void ShowPage(int index) {
    for (HWND c : settingsPage_) ShowWindow(c, index == 0 ? SW_SHOW : SW_HIDE);
    for (HWND c : historyPage_) ShowWindow(c, index == 1 ? SW_SHOW : SW_HIDE);
    if (index == 0) EnableManual();
    // The history as it is now: another copy of Kadrix may have added to it.
    if (index == 1) {
      history_.Reload();
      FillHistory();
    }
  }

  void HistoryAction(std::u16string (HistoryWindowModel::*action)(size_t)) {
    const int row = Selected();
    if (row < 0) return;
    (history_.*action)(static_cast<size_t>(row));
    FillHistory();
    if (history_.Note().Problem) MessageBeep(MB_ICONWARNING);
  }

  // Asks first ("Удалить" / "Отмена"), then starts the deletion on the model's worker;
  // the window keeps answering, and the worker's outcome comes as kDeleteFinished.
  void AskDelete() {
    const int row = Selected();
    if (row < 0 || history_.Deleting()) return;
    const std::u16string question = history_.DeleteQuestion(static_cast<size_t>(row));
    if (question.empty()) return;
    if (!Confirm(question)) return;
    HWND window = window_;
    if (!history_.StartDelete(static_cast<size_t>(row),
                              [window] { PostMessageW(window, kDeleteFinished, 0, 0); }))
      return;
    FillHistory();
  }

  bool Confirm(const std::u16string& question) {
    const std::wstring text = W(question);
    const TASKDIALOG_BUTTON buttons[] = {{kDeleteConfirm, L"Удалить"}, {IDCANCEL, L"Отмена"}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = window_;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = L"Kadrix — удаление";
    config.pszMainIcon = TD_WARNING_ICON;
    config.pszContent = text.c_str();
    config.cButtons = 2;
    config.pButtons = buttons;
    config.nDefaultButton = IDCANCEL;
    int pressed = 0;
    if (SUCCEEDED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr)))
      return pressed == kDeleteConfirm;
    // Without the task dialog (an old common-controls library): the system's buttons.
    return MessageBoxW(window_, text.c_str(), L"Kadrix — удаление",
                       MB_ICONWARNING | MB_OKCANCEL | MB_DEFBUTTON2) == IDOK;
  }

  void DeleteFinished() {
    if (!history_.Deleting()) return;
    history_.FinishDelete();
    FillHistory();
    if (history_.Note().Problem) MessageBeep(MB_ICONWARNING);
  }

  void EnableManual() {
    const BOOL on = IsDlgButtonChecked(window_, kManual) == BST_CHECKED;
    for (SettingsField f : {kFieldProxyHost, kFieldProxyPort, kFieldProxyLogin, kFieldProxyPwd})
      EnableWindow(edit_[f], on && !(drop_[f] && IsDlgButtonChecked(window_, kDropProxyPwd)));
    if (drop_[kFieldProxyPwd]) EnableWindow(drop_[kFieldProxyPwd], on);
  }

  void Save() {
    SettingsFields edited = fields_;
    for (SettingsField f :
         {kFieldSendURL, kFieldSendLogin, kFieldProxyHost, kFieldProxyPort, kFieldProxyLogin}) {
      edited[f].Text = U(TextOf(edit_[f]));
      edited[f].Changed = edited[f].Text != fields_[f].Text;
    }
    for (SettingsField f : {kFieldSendPwd, kFieldProxyPwd}) {
      const bool dropping =
          drop_[f] && IsDlgButtonChecked(window_, f == kFieldSendPwd ? kDropPwd : kDropProxyPwd);
      edited[f].Text = dropping ? std::u16string() : U(TextOf(edit_[f]));
      edited[f].Changed = dropping || !edited[f].Text.empty();
    }
    const int mode = IsDlgButtonChecked(window_, kManual) ? kManual
                     : IsDlgButtonChecked(window_, kNone) ? kNone
                     : IsDlgButtonChecked(window_, kAuto) ? kAuto
                                                          : 0;
    edited[kFieldProxyMode].Text = mode == kManual ? u"manual" : mode == kNone ? u"none" : u"auto";
    edited[kFieldProxyMode].Changed = mode != initialMode_;
    std::u16string problem;
    try {
      problem = model_.Save(edited);
    } catch (...) {
      problem = u"Не удалось сохранить настройки.";
    }
    if (problem.empty()) {
      DestroyWindow(window_);
      return;
    }
    SetWindowTextW(problem_, W(problem).c_str());
    MessageBeep(MB_ICONWARNING);
  }

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE)
      SetWindowLongPtrW(
          hwnd, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    auto* self = reinterpret_cast<SettingsDialog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    // No exception crosses into the system's code: what failed (a thread that could not
    // be started, memory) is told in a box, and the window goes on.
    try {
      return self->Answer(hwnd, msg, wp, lp);
    } catch (...) {
      const std::wstring text = W(FormatErrorReport(CurrentErrorText()));
      MessageBoxW(hwnd, text.c_str(), L"Kadrix", MB_ICONERROR | MB_OK);
      return DefWindowProcW(hwnd, msg, wp, lp);
    }
  }

  LRESULT Answer(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    SettingsDialog* self = this;
    switch (msg) {
      case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lp);
        if (header->idFrom == kTabs && header->code == TCN_SELCHANGE)
          self->ShowPage(static_cast<int>(SendMessageW(self->tabs_, TCM_GETCURSEL, 0, 0)));
        else if (header->idFrom == kHistoryList && header->code == LVN_ITEMCHANGED)
          self->UpdateHistoryButtons();
        else if (header->idFrom == kHistoryList && header->code == NM_DBLCLK)
          self->HistoryAction(&HistoryWindowModel::Open);
        else if (header->idFrom == kHistoryList && header->code == LVN_KEYDOWN) {
          // On the list: Ctrl+C copies the link, Delete asks to delete the upload.
          const WORD key = reinterpret_cast<const NMLVKEYDOWN*>(lp)->wVKey;
          if (key == 'C' && GetKeyState(VK_CONTROL) < 0)
            self->HistoryAction(&HistoryWindowModel::Copy);
          else if (key == VK_DELETE && IsWindowEnabled(self->delete_))
            self->AskDelete();
        }
        break;
      }
      case WM_CTLCOLORSTATIC: {
        // Labels, check boxes and radio buttons lie on the tab's page: its colour
        // behind them, not the window's.
        wchar_t cls[16] = {};
        GetClassNameW(reinterpret_cast<HWND>(lp), cls, 16);
        if (lstrcmpiW(cls, L"Static") == 0 || lstrcmpiW(cls, L"Button") == 0) {
          SetBkColor(reinterpret_cast<HDC>(wp), GetSysColor(COLOR_WINDOW));
          // What went wrong, in red (as the Linux window shows it).
          if (reinterpret_cast<HWND>(lp) == self->message_ && self->history_.Note().Problem)
            SetTextColor(reinterpret_cast<HDC>(wp), RGB(0xB0, 0x00, 0x20));
          return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        }
        break;
      }
      case kDeleteFinished:
        self->DeleteFinished();
        return 0;
      case WM_SETCURSOR:
        // The busy arrow while the server is asked; the window still answers.
        if (self->history_.Deleting() && LOWORD(lp) == HTCLIENT) {
          SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_APPSTARTING)));
          return TRUE;
        }
        break;
      case WM_COMMAND:
        switch (LOWORD(wp)) {
          case kCopy:
            self->HistoryAction(&HistoryWindowModel::Copy);
            return 0;
          case kOpen:
            self->HistoryAction(&HistoryWindowModel::Open);
            return 0;
          case kDelete:
            self->AskDelete();
            return 0;
          case IDOK:
            self->Save();
            return 0;
          case IDCANCEL:
            DestroyWindow(hwnd);
            return 0;
          case kAuto:
          case kNone:
          case kManual:
          case kDropProxyPwd:
            self->EnableManual();
            return 0;
          case kDropPwd:
            EnableWindow(self->edit_[kFieldSendPwd],
                         IsDlgButtonChecked(hwnd, kDropPwd) != BST_CHECKED);
            return 0;
        }
        break;
      case WM_DPICHANGED:
        self->DpiChanged(HIWORD(wp), *reinterpret_cast<const RECT*>(lp));
        return 0;
      case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  SettingsWindowModel& model_;
  HistoryWindowModel& history_;
  SettingsFields fields_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  int dpi_ = 96;
  struct Placed {
    HWND Control;
    win32::DesignRect Design;  // at 96 DPI
  };
  std::vector<Placed> placed_;
  int height_ = 560;
  std::array<HWND, kSettingsFieldCount> edit_{};
  std::array<HWND, kSettingsFieldCount> drop_{};
  HWND auto_ = nullptr, none_ = nullptr, manual_ = nullptr, problem_ = nullptr;
  int initialMode_ = kAuto;
  HWND tabs_ = nullptr, list_ = nullptr, copy_ = nullptr, open_ = nullptr, delete_ = nullptr,
       message_ = nullptr;
  // The controls of each tab's page, and the page that Add files new controls under.
  std::vector<HWND> settingsPage_, historyPage_;
  std::vector<HWND>* page_ = nullptr;
};

// The clipboard (owned by the settings window, as the capture's is by its window: the
// text stays after the program ends) and the shell's browser.
class WindowsLinkActions : public LinkActions {
 public:
  void CopyLink(const std::u16string& link) override {
    switch (win32::PutClipboardText(g_settingsWindow, link)) {
      case win32::ClipboardOutcome::Done:
        return;
      case win32::ClipboardOutcome::Busy:
        throw PlatformError("буфер обмена занят другой программой");
      case win32::ClipboardOutcome::Refused:
        break;
    }
    throw PlatformError("буфер обмена не принял ссылку");
  }

  void OpenLink(const std::u16string& link) override {
    // Only web links go to the shell: anything else could name a program to run.
    if (!IsWebLink(link) || HasHiddenControls(link)) return;
    const std::wstring target = W(link);
    const HINSTANCE started = ShellExecuteW(g_settingsWindow, L"open", target.c_str(), nullptr,
                                            nullptr, SW_SHOWMAXIMIZED);
    // Values up to 32 are the shell's errors.
    if (reinterpret_cast<INT_PTR>(started) <= 32) throw PlatformError("браузер не запустился");
  }
};

}  // namespace

std::unique_ptr<LinkActions> MakeSettingsLinkActions() {
  return std::make_unique<WindowsLinkActions>();
}

int RunSettingsWindow(SettingsWindowModel& model, HistoryWindowModel& history) {
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                      ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES};
  InitCommonControlsEx(&controls);
  history.Reload();
  SettingsDialog dialog(model, history);
  return dialog.Run();
}

}  // namespace kadrix
