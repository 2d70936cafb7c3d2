// The user's folders as the XDG user directories name them, without Qt or GLib.
#pragma once

#include <string>

namespace kadrix {

// The user's home folder: $HOME when it is an absolute path, else the password
// database's; empty when there is neither.
std::string UserHomeDirectory();

// The pictures folder: $XDG_PICTURES_DIR (an absolute path), else the XDG_PICTURES_DIR
// line of user-dirs.dirs, else ~/Pictures; empty when there is no home to put it in.
// Nothing is made or checked.
std::string UserPicturesDirectory();

}  // namespace kadrix
