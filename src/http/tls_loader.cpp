// StartTls on Linux: loads the kadrix-tls module (OpenSSL) on the first call, from the
// program's own directories only (posix/program_files.h), and hands the connection to
// it. The program itself does not link OpenSSL, so its start does not pay for loading
// and relocating libssl and libcrypto.
#include <dlfcn.h>

#include <cstdio>
#include <mutex>

#include "http/tls.h"
#include "http/tls_module.h"
#include "platform/posix/program_files.h"

namespace kadrix::http {
namespace {

using StartFunction = decltype(&kadrix_tls_start);

// The module's entry point, loaded once; throws SocketError (with the same line on
// standard error) when the module is missing or damaged, and tries again next time.
StartFunction LoadModule() {
  static std::mutex mutex;
  static StartFunction start = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  if (start) return start;
  const std::string path = FindProgramModule("kadrix-tls.so");
  std::string error;
  if (path.empty()) {
    error = "kadrix-tls.so not found; https is not available";
  } else if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    start = reinterpret_cast<StartFunction>(dlsym(handle, "kadrix_tls_start"));
    if (start) return start;
    error = path + " is damaged";
    dlclose(handle);
  } else {
    const char* why = dlerror();
    error = why ? why : path + " cannot be loaded";
  }
  std::fprintf(stderr, "kadrix: %s\n", error.c_str());
  throw SocketError("TLS unavailable: " + error);
}

}  // namespace

std::unique_ptr<Connection> StartTls(std::unique_ptr<Connection> transport,
                                     const std::string& host) {
  const StartFunction start = LoadModule();
  return std::unique_ptr<Connection>(start(transport.release(), host.c_str()));
}

}  // namespace kadrix::http
