#include "platform/posix/program_files.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kadrix {
namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string ProgramDirectory() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

std::string FindProgramModule(const std::string& name) {
  const std::string dir = ProgramDirectory();
  if (dir.empty() || name.empty() || name.find('/') != std::string::npos) return {};
  for (const std::string& path : {dir + "../lib/kadrix/" + name, dir + name})
    if (IsRegularFile(path)) return path;
  return {};
}

std::string FindProgramHelper(const std::string& name) {
  const std::string dir = ProgramDirectory();
  if (dir.empty() || name.empty() || name.find('/') != std::string::npos) return {};
  const std::string path = dir + name;
  if (IsRegularFile(path) && access(path.c_str(), X_OK) == 0) return path;
  return {};
}

}  // namespace kadrix
