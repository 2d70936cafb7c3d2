#include "platform/posix/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace kadrix {

std::string UserHomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return pw->pw_dir;
  return {};
}

namespace {

// XDG_PICTURES_DIR of user-dirs.dirs: a line XDG_PICTURES_DIR="$HOME/..." or
// XDG_PICTURES_DIR="/...", the value shell-quoted (backslash escapes). Anything
// else, and "$HOME/" alone (the folder switched off), gives nothing.
std::string PicturesFromUserDirs(const std::string& home) {
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
    config = xdg;
  else if (!home.empty())
    config = home + "/.config";
  else
    return {};
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  std::string found;
  while (std::getline(in, line)) {
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] == '#') continue;
    const std::string key = "XDG_PICTURES_DIR=\"";
    if (line.compare(b, key.size(), key) != 0) continue;
    std::string value;
    bool closed = false;
    for (size_t i = b + key.size(); i < line.size(); ++i) {
      char c = line[i];
      if (c == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (c == '"') {
        closed = true;
        break;
      } else {
        value += c;
      }
    }
    if (!closed) continue;
    if (value.rfind("$HOME/", 0) == 0) {
      if (home.empty()) continue;
      std::string rest = value.substr(6);
      while (!rest.empty() && rest.back() == '/') rest.pop_back();
      if (rest.empty()) continue;  // the home folder itself: switched off
      found = home + "/" + rest;
    } else if (value.rfind("$HOME", 0) == 0 && value.size() == 5) {
      continue;
    } else if (!value.empty() && value[0] == '/') {
      found = value;
    }
  }
  return found;
}

}  // namespace

std::string UserPicturesDirectory() {
  if (const char* env = std::getenv("XDG_PICTURES_DIR"); env && env[0] == '/') return env;
  const std::string home = UserHomeDirectory();
  std::string fromFile = PicturesFromUserDirs(home);
  if (!fromFile.empty()) return fromFile;
  if (home.empty()) return {};
  return home + "/Pictures";
}

}  // namespace kadrix
