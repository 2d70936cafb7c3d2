// The Linux answers to the command line and the settings window, which lives in the Qt
// module and is loaded only for `--settings`.
#include "platform/startup.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/desktop_shortcut.h"
#include "platform/linux/settings_store.h"
#include "platform/platform.h"
#include "platform/posix/program_files.h"
#include "platform/qtui/qtui_module.h"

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

}  // namespace

int RunSettingsWindow(SettingsWindowModel& model) {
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
  const int code = window(shown.data(), shown.size(), &SaveFromModule, &context);
  shutdown();
  // Qt stays mapped, as after a message box.
  return code;
}

}  // namespace kadrix
