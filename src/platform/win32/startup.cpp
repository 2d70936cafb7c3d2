// The Windows answers to the command line (a message box: the program has no console)
// and the settings window, a plain Win32 dialog built from controls at run time.
#include "platform/startup.h"

#include <windows.h>
// windows.h first
#include <commctrl.h>

#include <array>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"

namespace kadrix {

std::string SettingsPlaceText() {
  return "HKEY_CURRENT_USER\\Software\\Brenmoor\\Kadrix";
}

void ShowCommandLineText(const std::string& text, bool error) {
  const std::u16string body = Utf8ToUtf16(text);
  MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(body.c_str()), L"Kadrix",
              (error ? MB_ICONERROR : MB_ICONINFORMATION) | MB_OK | MB_SETFOREGROUND);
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

std::wstring W(const std::u16string& s) {
  return std::wstring(s.begin(), s.end());
}
std::u16string U(const std::wstring& s) {
  return std::u16string(s.begin(), s.end());
}

std::wstring TextOf(HWND control) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

class SettingsDialog {
 public:
  SettingsDialog(SettingsWindowModel& model) : model_(model), fields_(model.Load()) {}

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
    dpi_ = static_cast<int>(GetDpiForSystem());
    font_ = CreateFontW(-MulDiv(9, dpi_, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                        CLEARTYPE_QUALITY, 0, L"Segoe UI");
    RECT frame{0, 0, S(520), S(height_)};
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    AdjustWindowRect(&frame, style, FALSE);
    window_ = CreateWindowExW(WS_EX_DLGMODALFRAME, wc.lpszClassName, L"Kadrix — настройки", style,
                              CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                              frame.bottom - frame.top, nullptr, nullptr, instance, this);
    if (!window_) throw PlatformError("Не удалось открыть окно настроек.");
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
    DeleteObject(font_);
    return 0;
  }

 private:
  int S(int v) const { return MulDiv(v, dpi_, 96); }

  HWND Add(const wchar_t* cls, const std::wstring& text, DWORD style, int x, int y, int w, int h,
           int id, DWORD exStyle = 0) {
    HWND c = CreateWindowExW(exStyle, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, S(x), S(y),
                             S(w), S(h), window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             GetModuleHandleW(nullptr), nullptr);
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    return c;
  }

  // A labelled edit for field `f` at row y, with a note under it when the stored
  // value could not be read. Returns the next row.
  int Row(int x, int y, const wchar_t* label, SettingsField f, bool password) {
    Add(L"STATIC", label, SS_LEFT, x, y + 3, 120, 18, -1);
    DWORD style = WS_TABSTOP | ES_AUTOHSCROLL;
    if (password) style |= ES_PASSWORD;
    edit_[f] = Add(L"EDIT", W(fields_[f].Text), style, x + 125, y, 500 - x - 125, 22, kEditBase + f,
                   WS_EX_CLIENTEDGE);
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
        500 - x, 34, -1);
    return y + 36;
  }

  void Build() {
    int y = 12;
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
    problem_ = Add(L"STATIC", L"", SS_LEFT, 16, y + 4, 488, 36, kProblem);
    y += 44;
    Add(L"BUTTON", L"Сохранить", WS_TABSTOP | BS_DEFPUSHBUTTON, 296, y, 100, 28, IDOK);
    Add(L"BUTTON", L"Отмена", WS_TABSTOP | BS_PUSHBUTTON, 404, y, 100, 28, IDCANCEL);
    height_ = y + 40;
    RECT frame{0, 0, S(520), S(height_)};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(window_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(window_, GWL_EXSTYLE)));
    SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    EnableManual();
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
    switch (msg) {
      case WM_COMMAND:
        switch (LOWORD(wp)) {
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
  SettingsFields fields_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  int dpi_ = 96;
  int height_ = 560;
  std::array<HWND, kSettingsFieldCount> edit_{};
  std::array<HWND, kSettingsFieldCount> drop_{};
  HWND auto_ = nullptr, none_ = nullptr, manual_ = nullptr, problem_ = nullptr;
  int initialMode_ = kAuto;
};

}  // namespace

int RunSettingsWindow(SettingsWindowModel& model) {
  SettingsDialog dialog(model);
  return dialog.Run();
}

}  // namespace kadrix
