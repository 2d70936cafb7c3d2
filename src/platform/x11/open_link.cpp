// Opening a link: xdg-open from an argument vector, in its own session, with its
// standard streams on /dev/null so that it never holds the caller's pipes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <string>

#include "platform/posix/spawn.h"
#include "platform/text.h"
#include "platform/x11/x11_internal.h"

extern char** environ;

namespace kadrix::x11 {

int SpawnOpenLink(const std::u16string& link) {
  std::string url = Utf16ToUtf8(link);
  // A leading "-" would be read as an option.
  if (url.empty() || url[0] == '-' || HasHiddenControls(link)) return -1;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const SpawnAttributes attr(/*newSession=*/true);
  char program[] = "xdg-open";
  char* argv[] = {program, url.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program, &actions, attr.get(), argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace kadrix::x11
