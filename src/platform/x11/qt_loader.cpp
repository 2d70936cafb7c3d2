// Loads the Qt module only when a message box is first needed.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/posix/program_files.h"
#include "platform/qtui/qtui_module.h"
#include "platform/x11/x11_internal.h"
#include "platform/text.h"

namespace kadrix::x11 {

namespace {


}  // namespace

struct QtUi::Impl {
  void* handle = nullptr;
  decltype(&kadrix_qtui_error_box) box = nullptr;
  decltype(&kadrix_qtui_shutdown) shutdown = nullptr;
};

QtUi::QtUi() : impl_(std::make_unique<Impl>()) {
  const std::string path = FindProgramModule("kadrix-qtui.so");
  if (path.empty()) throw PlatformError("Не найден модуль Qt kadrix-qtui.so");
  impl_->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!impl_->handle) throw PlatformError(std::string("Не удалось загрузить Qt: ") + dlerror());
  impl_->box = reinterpret_cast<decltype(impl_->box)>(dlsym(impl_->handle, "kadrix_qtui_error_box"));
  impl_->shutdown =
      reinterpret_cast<decltype(impl_->shutdown)>(dlsym(impl_->handle, "kadrix_qtui_shutdown"));
  if (!impl_->box || !impl_->shutdown) {
    dlclose(impl_->handle);
    throw PlatformError("Модуль Qt повреждён.");
  }
}

QtUi::~QtUi() {
  // Qt stays mapped: unloading it while its threads wind down is not worth the risk.
  if (impl_->shutdown) impl_->shutdown();
}

void QtUi::ShowErrorBox(const std::u16string& caption, const std::u16string& text,
                        unsigned long owner) {
  impl_->box(caption.data(), caption.size(), text.data(), text.size(), owner);
}

}  // namespace kadrix::x11
