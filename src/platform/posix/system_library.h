// A system library opened on first use rather than linked: most runs never need it,
// and every library loaded at start delays the frozen desktop. It stays loaded for
// the rest of the run.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace kadrix {

class SystemLibrary {
 public:
  // Opens `soname` (its own symbols kept local); `what` names it in errors. Throws
  // std::runtime_error when it cannot be loaded.
  SystemLibrary(const char* soname, std::string what) : what_(std::move(what)) {
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error("cannot load " + what_ + ": " + dlerror());
  }

  // Sets the function pointer `out` to the library's `name`; throws
  // std::runtime_error when the library lacks it.
  template <class F>
  void Bind(const char* name, F& out) const {
    out = reinterpret_cast<F>(dlsym(handle_, name));
    if (!out) throw std::runtime_error(what_ + " lacks " + name);
  }

 private:
  void* handle_;
  std::string what_;
};

}  // namespace kadrix
