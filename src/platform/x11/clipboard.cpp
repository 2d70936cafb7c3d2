// The clipboard: on X11 a selection dies with its owner, so the text or the picture
// goes to a small detached process (kadrix-clipboard) that owns CLIPBOARD until another
// program takes it. The data and the hand-shake travel over a socket pair, never the
// command line.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/busy_retry.h"
#include "platform/posix/program_files.h"
#include "platform/posix/spawn.h"
#include "platform/text.h"
#include "platform/x11/x11_internal.h"

extern char** environ;

namespace kadrix::x11 {
namespace {

constexpr size_t kMaxText = 200000;  // fits one X request on every server
constexpr size_t kMaxPicture = size_t{512} << 20;  // the holder's own limit
constexpr int kHandshakeMs = 10000;

std::string HolderPath() { return FindProgramHelper("kadrix-clipboard"); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

[[noreturn]] void Fail() { throw PlatformError("Не удалось поместить ссылку в буфер обмена."); }

// Starts the holder (with `mode` as its argument, when given), hands it `data` and
// waits for its word that it owns the clipboard. A holder that could not take it (or
// could not be started for a moment) is tried again (BusyRetry), all within one
// kHandshakeMs.
void HandOver(std::string_view data, const char* mode);

}  // namespace

void HandToClipboardHolder(const std::u16string& text) {
  const std::string utf8 = Utf16ToUtf8(text);
  if (utf8.size() > kMaxText) throw PlatformError("Текст слишком длинный для буфера обмена.");
  HandOver(utf8, nullptr);
}

void HandPictureToClipboardHolder(const std::vector<uint8_t>& png) {
  if (png.size() > kMaxPicture) throw PlatformError("Снимок слишком велик для буфера обмена.");
  HandOver(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), "--png");
}

namespace {

// One attempt of HandOver, whose handshake ends by `deadline`; false when it failed.
bool TryHandOver(std::string_view utf8, const char* mode,
                 std::chrono::steady_clock::time_point deadline) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  Fd ours{pair[0]}, theirs{pair[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.fd, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const SpawnAttributes attr(/*newSession=*/true);
  const std::string path = HolderPath();
  char name[] = "kadrix-clipboard";
  std::string modeArg = mode ? mode : "";
  char* argv[] = {name, mode ? modeArg.data() : nullptr, nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, attr.get(), argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  close(theirs.fd);
  theirs.fd = -1;

  bool sent = true;
  for (size_t off = 0; off < utf8.size();) {
    ssize_t n = send(ours.fd, utf8.data() + off, utf8.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sent = false;
      break;
    }
    off += static_cast<size_t>(n);
  }
  shutdown(ours.fd, SHUT_WR);
  // The first process forks the holder off and exits at once.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (!sent) return false;

  pollfd p{ours.fd, POLLIN, 0};
  int ready;
  do {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    ready = poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
  } while (ready < 0 && errno == EINTR);
  char answer = 0;
  return ready == 1 && read(ours.fd, &answer, 1) == 1 && answer == '1';
}

void HandOver(std::string_view utf8, const char* mode) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandshakeMs);
  if (!RetryWhileBusy([&] { return TryHandOver(utf8, mode, deadline); }, {},
                      [&] { return std::chrono::steady_clock::now() < deadline; }))
    Fail();
}

}  // namespace

}  // namespace kadrix::x11
