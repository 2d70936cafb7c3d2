// Loads the Qt module only when a message box is first needed.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/qt/qtui_module.h"
#include "platform/qt/x11_internal.h"
#include "platform/text.h"

namespace kadrix::x11 {

namespace {

// Beside the program, in ../lib/kadrix (installed), or where this build put it.
std::string ModulePath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/') + 1);
    for (const char* rel : {"kadrix-qtui.so", "../lib/kadrix/kadrix-qtui.so"}) {
      std::string path = dir + rel;
      if (access(path.c_str(), R_OK) == 0) return path;
    }
  }
  return KADRIX_QTUI_BUILT;
}

}  // namespace

struct QtUi::Impl {
  void* handle = nullptr;
  decltype(&kadrix_qtui_error_box) box = nullptr;
  decltype(&kadrix_qtui_shutdown) shutdown = nullptr;
};

QtUi::QtUi() : impl_(std::make_unique<Impl>()) {
  impl_->handle = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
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
