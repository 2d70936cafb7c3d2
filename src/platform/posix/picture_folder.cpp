// The kept pictures on POSIX: <pictures>/Kadrix/, each file written to a temporary
// file of mode 0600 in that folder, synced, then hard-linked under its name (link()
// never replaces a file; where the file system has no hard links, renameat2 with
// RENAME_NOREPLACE does the same), and the temporary name removed.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/picture_folder.h"
#include "platform/platform.h"
#include "platform/posix/files.h"
#include "platform/posix/user_dirs.h"
#include "platform/text.h"

namespace kadrix {
namespace {

[[noreturn]] void Fail(const std::string& what, int error) {
  throw PlatformError(what + ": " + std::strerror(error));
}

class PosixPictureFolder final : public PictureFolder {
 public:
  std::u16string SaveNew(std::u16string_view baseName, std::span<const uint8_t> bytes) override {
    const std::string pictures = UserPicturesDirectory();
    if (pictures.empty()) throw PlatformError("no pictures folder (HOME is not set)");
    std::string folder = pictures;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folder += "/Kadrix";
    MakeFolders(folder, 0700, 0755);

    std::string temp = folder + "/.kadrix-XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) Fail("cannot make a file in " + folder, errno);
    int error = WriteWhole(fd, bytes.data(), bytes.size());
    if (error == 0 && fsync(fd) != 0 && errno != EINVAL) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
      unlink(temp.c_str());
      Fail("cannot write " + temp, error);
    }

    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
      const std::string path = folder + "/" + Utf16ToUtf8(NumberedFileName(baseName, attempt));
      int r = link(temp.c_str(), path.c_str());
      if (r != 0 && errno != EEXIST) {
        // No hard links here (some FUSE and FAT file systems): a rename that
        // refuses to replace.
        r = renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        if (r == 0) return Utf8ToUtf16(path);
      }
      if (r == 0) {
        unlink(temp.c_str());
        return Utf8ToUtf16(path);
      }
      if (errno != EEXIST) {
        const int e = errno;
        unlink(temp.c_str());
        Fail("cannot name the file " + path, e);
      }
    }
    unlink(temp.c_str());
    throw PlatformError("every file name is taken in " + folder);
  }
};

}  // namespace

std::unique_ptr<PictureFolder> MakeSystemPictureFolder() {
  return std::make_unique<PosixPictureFolder>();
}

}  // namespace kadrix
