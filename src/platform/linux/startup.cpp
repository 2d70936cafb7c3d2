// The Linux answers to the command line and the settings window, which lives in the Qt
// module and is loaded only for `--settings`.
#include "platform/startup.h"

#include <dlfcn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/desktop_choice.h"
#include "platform/linux/desktop_shortcut.h"
#include "platform/linux/settings_store.h"
#include "platform/platform.h"
#include "platform/posix/program_files.h"
#include "platform/qtui/qtui_module.h"
#include "platform/text.h"
#include "platform/wayland/wl_copy.h"
#include "platform/x11/x11_internal.h"

namespace kadrix {

std::string SettingsPlaceText() {
  return DefaultSettingsPath().string();
}

int SetShortcutKey(const std::string& key) { return RunShortcutCommand(key); }

void ShowCommandLineText(const std::string& text, bool error) {
  std::FILE* stream = error ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

bool WriteStandardOutput(const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return std::fflush(stdout) == 0 && written;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0), argv + (argc > 0 ? argc : 0));
}

namespace {

std::vector<kadrix_qtui_field> ToModule(const SettingsFields& fields) {
  std::vector<kadrix_qtui_field> out;
  for (const SettingsFieldState& f : fields)
    out.push_back(
        {f.Text.data(), f.Text.size(), f.Error.data(), f.Error.size(), f.Kept, f.Changed});
  return out;
}

struct SaveContext {
  SettingsWindowModel* model;
  std::u16string problem;
};

// Called by the module on its user-interface thread; no exception leaves it.
extern "C" int SaveFromModule(void* context, const kadrix_qtui_field* fields, size_t count,
                              const char16_t** problem, size_t* problemLength) {
  auto* save = static_cast<SaveContext*>(context);
  try {
    SettingsFields edited;
    for (size_t i = 0; i < count && i < edited.size(); ++i) {
      edited[i].Text.assign(fields[i].text, fields[i].textLength);
      edited[i].Kept = fields[i].kept != 0;
      edited[i].Changed = fields[i].changed != 0;
    }
    save->problem = save->model->Save(edited);
  } catch (...) {
    save->problem = u"Не удалось сохранить настройки.";
  }
  *problem = save->problem.data();
  *problemLength = save->problem.size();
  return save->problem.empty() ? 0 : 1;
}

// The history tab's side of the module's calls. No exception leaves them: the model
// promises none, and a failure to allocate becomes the tab's message.
struct HistoryContext {
  HistoryWindowModel* model;
  std::vector<kadrix_qtui_history_row> rows;
  std::u16string text;
};

HistoryContext& Of(void* context) {
  return *static_cast<HistoryContext*>(context);
}

kadrix_qtui_text Hand(HistoryContext& h, std::u16string text) {
  h.text = std::move(text);
  return {h.text.data(), h.text.size()};
}

extern "C" void HistoryRows(void* context, const kadrix_qtui_history_row** rows, size_t* count,
                            kadrix_qtui_text* note, int* problem) {
  HistoryContext& h = Of(context);
  h.rows.clear();
  try {
    for (const HistoryTabRow& r : h.model->Rows())
      h.rows.push_back({r.Time.data(), r.Time.size(), r.Link.data(), r.Link.size(), r.Size.data(),
                        r.Size.size(), r.State.data(), r.State.size(), r.CanDelete ? 1 : 0});
    const HistoryTabNote& said = h.model->Note();
    *note = {said.Text.data(), said.Text.size()};
    *problem = said.Problem ? 1 : 0;
  } catch (...) {
    h.rows.clear();
    *note = Hand(h, u"Out of memory");
    *problem = 1;
  }
  *rows = h.rows.data();
  *count = h.rows.size();
}

// A failure to allocate inside the model's calls is the only error left: it leaves the
// note as it was.
template <typename Call>
void Quietly(Call&& call) {
  try {
    call();
  } catch (...) {
  }
}

extern "C" void HistoryReload(void* context) {
  Quietly([&] { Of(context).model->Reload(); });
}

extern "C" void HistoryCopy(void* context, size_t row) {
  Quietly([&] { Of(context).model->Copy(row); });
}

extern "C" void HistoryOpen(void* context, size_t row) {
  Quietly([&] { Of(context).model->Open(row); });
}

extern "C" void HistoryQuestion(void* context, size_t row, kadrix_qtui_text* question) {
  HistoryContext& h = Of(context);
  *question = {};
  Quietly([&] { *question = Hand(h, h.model->DeleteQuestion(row)); });
}

extern "C" int HistoryStartDelete(void* context, size_t row, kadrix_qtui_wake_fn finished,
                                  void* token) {
  try {
    return Of(context).model->StartDelete(row, [finished, token] { finished(token); }) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

extern "C" void HistoryFinishDelete(void* context) {
  Quietly([&] { Of(context).model->FinishDelete(); });
}

// The key's row: the texts handed to the module live here until the next call.
struct ShortcutContext {
  ShortcutSettings* settings;
  std::u16string current, line, problem;
};

int ShortcutAnswer(void* context, const char16_t* key, size_t length, kadrix_qtui_text* problem,
                   bool apply) {
  auto* s = static_cast<ShortcutContext*>(context);
  try {
    const std::string typed = Utf16ToUtf8(std::u16string(key, length));
    s->problem = Utf8ToUtf16(apply ? s->settings->Apply(typed) : s->settings->Check(typed));
  } catch (...) {
    s->problem = u"Не удалось назначить клавишу.";
  }
  *problem = {s->problem.data(), s->problem.size()};
  return s->problem.empty() ? 0 : 1;
}

extern "C" int ShortcutCheck(void* context, const char16_t* key, size_t length,
                             kadrix_qtui_text* problem) {
  return ShortcutAnswer(context, key, length, problem, false);
}

extern "C" int ShortcutApply(void* context, const char16_t* key, size_t length,
                             kadrix_qtui_text* problem) {
  return ShortcutAnswer(context, key, length, problem, true);
}

// The clipboard and the browser of this session: the X11 desktop's clipboard holder or
// wl-copy, and xdg-open for both. The openers are reaped as they end.
class SessionLinkActions : public LinkActions {
 public:
  SessionLinkActions()
      : desktop_(ChooseLinuxDesktop(std::getenv("KADRIX_DESKTOP"), std::getenv("WAYLAND_DISPLAY"),
                                    std::getenv("XDG_SESSION_TYPE"))
                     .Desktop) {}
  ~SessionLinkActions() override { Reap(); }

  void CopyLink(const std::u16string& link) override {
    if (desktop_ == LinuxDesktop::Wayland)
      wayland::HandToWlCopy(Utf16ToUtf8(link));
    else
      x11::HandToClipboardHolder(link);
  }

  void OpenLink(const std::u16string& link) override {
    Reap();
    const int pid = x11::SpawnOpenLink(link);
    if (pid <= 0) throw PlatformError("xdg-open не запустился");
    openers_.push_back(pid);
  }

 private:
  void Reap() {
    std::erase_if(openers_, [](int pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
  }

  LinuxDesktop desktop_;
  std::vector<int> openers_;
};

}  // namespace

std::unique_ptr<LinkActions> MakeSettingsLinkActions() {
  return std::make_unique<SessionLinkActions>();
}

int RunSettingsWindow(SettingsWindowModel& model, HistoryWindowModel& history) {
  // Without a display Qt would abort the program; say so instead.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland))
    throw PlatformError("нет графического сеанса (DISPLAY и WAYLAND_DISPLAY не заданы)");
  const std::string path = FindProgramModule("kadrix-qtui.so");
  if (path.empty()) throw PlatformError("Не найден модуль Qt kadrix-qtui.so");
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw PlatformError(std::string("Не удалось загрузить Qt: ") + dlerror());
  auto* window = reinterpret_cast<decltype(&kadrix_qtui_settings_window)>(
      dlsym(handle, "kadrix_qtui_settings_window"));
  auto* shutdown =
      reinterpret_cast<decltype(&kadrix_qtui_shutdown)>(dlsym(handle, "kadrix_qtui_shutdown"));
  if (!window || !shutdown) throw PlatformError("Модуль Qt повреждён.");
  const SettingsFields fields = model.Load();
  const std::vector<kadrix_qtui_field> shown = ToModule(fields);
  SaveContext context{&model, {}};
  history.Reload();
  HistoryContext historyContext{&history, {}, {}};
  const kadrix_qtui_history tab{&historyContext,     &HistoryReload,      &HistoryRows,
                                &HistoryCopy,        &HistoryOpen,        &HistoryQuestion,
                                &HistoryStartDelete, &HistoryFinishDelete};
  ShortcutSettings shortcut(ThisShortcutPlace());
  ShortcutContext shortcutContext{&shortcut, Utf8ToUtf16(shortcut.Current()),
                                  shortcut.CanBind() ? std::u16string()
                                                     : Utf8ToUtf16(shortcut.ConfigLine()),
                                  {}};
  const kadrix_qtui_shortcut key{&shortcutContext,
                                 {shortcutContext.current.data(), shortcutContext.current.size()},
                                 {shortcutContext.line.data(), shortcutContext.line.size()},
                                 &ShortcutCheck,
                                 &ShortcutApply};
  const int code =
      window(shown.data(), shown.size(), &SaveFromModule, &context, &key, &tab);
  history.CancelDelete();
  shutdown();
  // Qt stays mapped, as after a message box.
  return code;
}

}  // namespace kadrix
