#include "platform/wayland/wl_copy.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/busy_retry.h"
#include "platform/platform.h"
#include "platform/posix/spawn.h"

extern char** environ;

namespace kadrix::wayland {
namespace {

constexpr int kWaitMs = 5000;

long long NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Writes `data` to the pipe `fd` (non-blocking) until all is written, the reader has
// gone or the deadline has passed. A reader that has died must not kill us with
// SIGPIPE.
bool WriteAll(int fd, const uint8_t* data, size_t size, long long deadline) {
  for (size_t off = 0; off < size;) {
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    const ssize_t n = write(fd, data + off, size - off);
    const int error = errno;
    if (n < 0 && error == EPIPE) {
      timespec zero{};
      sigtimedwait(&pipeSignal, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && error == EINTR) continue;
    if (n < 0 && error == EAGAIN) {
      const long long left = deadline - NowMs();
      if (left <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(left));
      continue;
    }
    return false;
  }
  return true;
}

// One hand-over of `size` bytes of `type` to wl-copy, by `deadline`: false when it
// failed (wl-copy did not get the clipboard, or could not be started for a moment).
// Throws when there is no wl-copy at all; `what` names the data in that message.
bool TryHand(const uint8_t* data, size_t size, const char* type, const char* what,
             long long deadline) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const SpawnAttributes attr(/*newSession=*/true);
  std::string program = "wl-copy", typeOption = "--type", typeValue = type;
  char* argv[] = {program.data(), typeOption.data(), typeValue.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, attr.get(), argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[0]);
  if (rc != 0) {
    close(pipeFds[1]);
    if (rc != ENOENT && rc != EACCES) return false;
    throw PlatformError(std::string("Не удалось поместить ") + what +
                        " в буфер обмена: нет программы wl-copy (пакет wl-clipboard).");
  }

  fcntl(pipeFds[1], F_SETFL, fcntl(pipeFds[1], F_GETFL) | O_NONBLOCK);
  const bool sent = WriteAll(pipeFds[1], data, size, deadline);
  close(pipeFds[1]);

  // wl-copy reads everything, forks its server off and exits; its status says whether
  // it got the clipboard.
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return false;
    if (NowMs() >= deadline) {
      kill(pid, SIGTERM);
      waitpid(pid, &status, 0);
      return false;
    }
    poll(nullptr, 0, 10);
  }
  return sent && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Hands `size` bytes of `type` to wl-copy; `what` names them in the messages ("ссылку").
// A wl-copy that does not get the clipboard is tried again (BusyRetry); one deadline
// covers all: a wl-copy that stops reading a large picture does not hold us up for
// longer than one that never exits.
void Hand(const uint8_t* data, size_t size, const char* type, const char* what) {
  const long long deadline = NowMs() + kWaitMs;
  if (!RetryWhileBusy([&] { return TryHand(data, size, type, what, deadline); }, {},
                      [&] { return NowMs() < deadline; }))
    throw PlatformError(std::string("Не удалось поместить ") + what + " в буфер обмена.");
}

}  // namespace

void HandToWlCopy(const std::string& utf8) {
  Hand(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), "text/plain;charset=utf-8",
       "ссылку");
}

void HandPictureToWlCopy(const uint8_t* png, size_t size) {
  Hand(png, size, "image/png", "снимок");
}

}  // namespace kadrix::wayland
