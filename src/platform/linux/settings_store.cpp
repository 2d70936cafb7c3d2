#include "platform/linux/settings_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/linux/settings_file.h"

namespace kadrix {
namespace {

namespace fs = std::filesystem;
using settings_file::SettingsFile;

constexpr std::string_view kHeader =
    "# Kadrix settings. Each value is a text in double quotes; a password may be\n"
    "# <keyring>, which means that it is kept in the desktop keyring (Secret Service).\n"
    "# Lines starting with # or ; are comments and are kept.\n";

// Reads the whole file; false when it cannot be read (a missing file is an error, with
// errno ENOENT). Only a regular file is read: a FIFO, a device or a directory in its
// place counts as unreadable (errno EINVAL), and opening one never blocks.
bool ReadAll(const fs::path& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return false;
  }
  out.clear();
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The temporary file a save writes before it takes the settings file's place: one fixed
// name beside the file, so a save cut short leaves at most this one file, which the
// next save replaces.
fs::path TemporaryPath(const fs::path& path) {
  return path.parent_path() / ("." + path.filename().string() + ".new");
}

// The file a settings file that is a symbolic link points to; `link` itself otherwise.
fs::path LinkTarget(const fs::path& link) {
  std::error_code ec;
  if (!fs::is_symlink(link, ec)) return link;
  fs::path target = fs::weakly_canonical(link, ec);
  return ec ? link : target;
}

// Replaces `path` with `content` in one step: the temporary file (created afresh, 0600,
// never through a link), flushed to disk, then renamed over it, so that a crash at any
// moment leaves the old file or the new one, complete. A settings file that is a
// symbolic link (dotfiles kept elsewhere) stays one: what it points to is replaced.
bool ReplaceFile(const fs::path& link, std::string_view content) {
  const fs::path path = LinkTarget(link);
  const fs::path tmp = TemporaryPath(path);
  unlink(tmp.c_str());  // what an earlier save left, whatever it is
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(tmp.c_str());
    return false;
  }
  int dir = open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

// Creates `dir` and its missing parents, each private to the user.
bool MakeDirectories(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  if (dir.has_parent_path() && dir.parent_path() != dir && !MakeDirectories(dir.parent_path()))
    return false;
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// The file's values as read, and the writes made since, kept in memory until Commit
// writes them all with one replace of the file.
class FileSettingsKey : public SettingsKey {
 public:
  // `content`: the file as read; `exists`: whether there is a file yet.
  FileSettingsKey(fs::path path, std::string content, bool exists,
                  std::shared_ptr<SecretKeeper> secrets)
      : path_(std::move(path)),
        file_(SettingsFile::Parse(content)),
        saved_(std::move(content)),
        exists_(exists),
        secrets_(std::move(secrets)) {}

  std::optional<ValueInfo> QueryValue(std::u16string_view name) override {
    auto v = file_.Find(name);
    if (!v) return std::nullopt;
    ValueInfo info;
    info.Type = v->Type;
    if (v->Type == ValueType::Text)
      info.Size = v->Raw.empty() ? 0 : 2 * (v->Text.size() + 1);
    else
      info.Size = v->Raw.size();
    return info;
  }

  bool ReadValue(std::u16string_view name, ValueType& type, std::vector<uint8_t>& data) override {
    auto v = file_.Find(name);
    if (!v) return false;
    type = v->Type;
    if (v->Type == ValueType::Text)
      data = v->Raw.empty() ? std::vector<uint8_t>{} : EncodeTextValue(v->Text);
    else
      data.assign(v->Raw.begin(), v->Raw.end());
    return true;
  }

  bool WriteText(std::u16string_view name, std::u16string_view text) override {
    file_.SetText(name, text);
    return true;
  }

  bool WritePassword(std::u16string_view name, std::u16string_view password) override {
    auto old = file_.Find(name);
    if (password.empty()) {
      // A kept password comes back empty only when the keyring could not give it
      // (not reachable, locked, the item gone) or the settings stopped loading before
      // it: keep the keyring's item and the file's mark rather than lose it. To drop a
      // password, the user writes "" in the file.
      if (old && old->Type == ValueType::Protected) return true;
      file_.SetText(name, u"");
    } else if (secrets_->Store(name, password)) {
      file_.SetKeyringMarker(name);
    } else {
      // No keyring to keep it in: never write a password in clear. What the file
      // holds for it stays as it is, so nothing the user wrote is lost.
    }
    return true;
  }

  std::optional<std::u16string> UnprotectPassword(std::u16string_view name,
                                                  const std::vector<uint8_t>&) override {
    return secrets_->Lookup(name);
  }

  bool Commit() override {
    std::string content = file_.Format();
    if (exists_ && content == saved_) {
      // Nothing changed: the disk is spared, and only what a save cut short left goes.
      unlink(TemporaryPath(LinkTarget(path_)).c_str());
      return true;
    }
    if (!ReplaceFile(path_, content)) return false;
    saved_ = std::move(content);
    exists_ = true;
    return true;
  }

 private:
  fs::path path_;
  SettingsFile file_;  // with the writes not yet committed
  std::string saved_;  // what the file holds
  bool exists_;
  std::shared_ptr<SecretKeeper> secrets_;
};

class FileSettingsStore : public SettingsStore {
 public:
  FileSettingsStore(fs::path path, std::shared_ptr<SecretKeeper> secrets)
      : path_(std::move(path)), secrets_(std::move(secrets)) {}

  std::unique_ptr<SettingsKey> OpenExisting() override {
    // Full access, as the rules ask: the file must be writable and its directory too
    // (the file is replaced by renaming).
    if (access(path_.c_str(), R_OK | W_OK) != 0 ||
        access(path_.parent_path().c_str(), W_OK | X_OK) != 0)
      return nullptr;
    std::string content;
    if (!ReadAll(path_, content)) return nullptr;
    return std::make_unique<FileSettingsKey>(path_, std::move(content), true, secrets_);
  }

  std::unique_ptr<SettingsKey> OpenOrCreate() override {
    if (!MakeDirectories(path_.parent_path())) return nullptr;
    std::string content;
    bool exists = ReadAll(path_, content);
    if (!exists) {
      // There but unreadable, or not a regular file: never put anything in its place.
      if (errno != ENOENT) return nullptr;
      content = kHeader;
    }
    if (access(path_.parent_path().c_str(), W_OK | X_OK) != 0) return nullptr;
    return std::make_unique<FileSettingsKey>(path_, std::move(content), exists, secrets_);
  }

 private:
  fs::path path_;
  std::shared_ptr<SecretKeeper> secrets_;
};

}  // namespace

fs::path DefaultSettingsPath() {
  fs::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* pw = getpwuid(getuid());
      home = pw && pw->pw_dir ? pw->pw_dir : "/";
    }
    base = fs::path(home) / ".config";
  }
  return base / "Brenmoor" / "Kadrix.conf";
}

std::unique_ptr<SettingsStore> MakeFileSettingsStore(fs::path file,
                                                     std::shared_ptr<SecretKeeper> secrets) {
  return std::make_unique<FileSettingsStore>(std::move(file), std::move(secrets));
}

std::unique_ptr<SettingsStore> MakeSystemSettingsStore() {
  return MakeFileSettingsStore(DefaultSettingsPath(), MakeSecretServiceKeeper());
}

}  // namespace kadrix
