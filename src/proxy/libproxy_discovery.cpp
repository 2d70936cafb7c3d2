#include "proxy/libproxy_discovery.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/program_files.h"
#include "platform/posix/spawn.h"
#include "platform/text.h"

extern char** environ;

namespace kadrix {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxAnswer = 64 * 1024;
constexpr auto kTimeLimit = std::chrono::seconds(10);

// The result of one run of the helper.
struct HelperRun {
  uint32_t error = 0;
  std::string answer;
};

void Reap(pid_t pid, int* status) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (status) *status = st;
}

HelperRun RunHelper(const fs::path& helper, const std::string& url,
                    std::chrono::milliseconds limit) {
  HelperRun run;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {static_cast<uint32_t>(errno), {}};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const SpawnAttributes attr(/*newSession=*/false);

  std::string path = helper.string();
  char* argv[] = {path.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, attr.get(), argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return {static_cast<uint32_t>(rc), {}};
  }

  const auto deadline = Clock::now() + limit;
  bool finished = false, overflow = false;
  while (!finished) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buf[4096];
    ssize_t got = read(fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      finished = true;
    } else if (run.answer.size() + static_cast<size_t>(got) > kMaxAnswer) {
      overflow = true;
      break;
    } else {
      run.answer.append(buf, static_cast<size_t>(got));
    }
  }
  close(fds[0]);
  if (!finished) {
    kill(pid, SIGKILL);
    Reap(pid, nullptr);
    return {overflow ? static_cast<uint32_t>(EPROTO) : static_cast<uint32_t>(ETIMEDOUT), {}};
  }
  // The pipe is closed: the helper has ended or is about to; it is not waited for
  // beyond the time limit.
  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) break;
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      Reap(pid, nullptr);
      return {static_cast<uint32_t>(ETIMEDOUT), {}};
    }
    usleep(1000);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) run.error = EPROTO;
  return run;
}

class HelperProxyDiscovery : public ProxyDiscovery {
 public:
  HelperProxyDiscovery(fs::path helper, std::chrono::milliseconds limit)
      : helper_(std::move(helper)), limit_(limit) {}

  uint32_t GetAutoProxy(const std::u16string& URL, std::u16string& Proxy, std::u16string&,
                        std::u16string&) override {
    try {
      if (helper_.empty()) return ENOENT;
      HelperRun run = RunHelper(helper_, Utf16ToUtf8(URL), limit_);
      if (run.error) return run.error;
      const std::string list = ProxyList(run.answer);
      if (list.empty()) return EPROTO;
      Proxy = Utf8ToUtf16(list);
      return 0;
    } catch (...) {  // out of memory: a failed discovery, never an exception
      return ENOMEM;
    }
  }

 private:
  fs::path helper_;
  std::chrono::milliseconds limit_;
};

// kadrix-proxy beside the running program.
fs::path HelperBesideProgram() { return FindProgramHelper("kadrix-proxy"); }

}  // namespace

std::string ProxyList(std::string_view answer) {
  std::string list;
  while (!answer.empty()) {
    size_t nl = answer.find('\n');
    std::string_view line = answer.substr(0, nl);
    answer = nl == std::string_view::npos ? std::string_view() : answer.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (!list.empty()) list += '\n';
    list += line;
  }
  return list;
}

std::unique_ptr<ProxyDiscovery> MakeHelperProxyDiscovery(fs::path helper,
                                                         std::chrono::milliseconds limit) {
  return std::make_unique<HelperProxyDiscovery>(std::move(helper), limit);
}

std::unique_ptr<ProxyDiscovery> MakeSystemProxyDiscovery() {
  return MakeHelperProxyDiscovery(HelperBesideProgram(), kTimeLimit);
}

}  // namespace kadrix
