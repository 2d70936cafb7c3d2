#include "platform/wayland/wl_copy.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/spawn.h"

extern char** environ;

namespace kadrix::wayland {
namespace {

constexpr int kWaitMs = 5000;

[[noreturn]] void Fail() {
  throw PlatformError("Не удалось поместить ссылку в буфер обмена.");
}

long long NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

void HandToWlCopy(const std::string& utf8) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) Fail();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const SpawnAttributes attr(/*newSession=*/true);
  char program[] = "wl-copy";
  char typeOption[] = "--type";
  char type[] = "text/plain;charset=utf-8";
  char* argv[] = {program, typeOption, type, nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, program, &actions, attr.get(), argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[0]);
  if (rc != 0) {
    close(pipeFds[1]);
    throw PlatformError(
        "Не удалось поместить ссылку в буфер обмена: нет программы wl-copy (пакет wl-clipboard).");
  }

  bool sent = true;
  for (size_t off = 0; off < utf8.size();) {
    // A write to a reader that has died must not kill us with SIGPIPE.
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    const ssize_t n = write(pipeFds[1], utf8.data() + off, utf8.size() - off);
    const int error = errno;
    if (n < 0 && error == EPIPE) {
      timespec zero{};
      sigtimedwait(&pipeSignal, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (n < 0 && error == EINTR) continue;
    if (n <= 0) {
      sent = false;
      break;
    }
    off += static_cast<size_t>(n);
  }
  close(pipeFds[1]);

  // wl-copy reads everything, forks its server off and exits; its status says whether
  // it got the clipboard.
  int status = 0;
  const long long deadline = NowMs() + kWaitMs;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) Fail();
    if (NowMs() >= deadline) {
      kill(pid, SIGTERM);
      waitpid(pid, &status, 0);
      Fail();
    }
    poll(nullptr, 0, 10);
  }
  if (!sent || !WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail();
}

}  // namespace kadrix::wayland
