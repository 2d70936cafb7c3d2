// Runs a part of a test as an ordinary user: root may read and write any file, so a
// check of what an unreadable or unwritable file does means nothing as root. As root
// the part runs in a child process that has handed `owned` (the test's own files) to
// the user "nobody" and become it; otherwise it runs here. Failures of the part are
// the test's (the child's are reported as it runs and fail its exit status).
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <system_error>

namespace kadrix::testing {

inline void AsUnprivilegedUser(const std::filesystem::path& owned,
                               const std::function<void()>& part) {
  if (geteuid() != 0) {
    part();
    return;
  }
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr) << "no user nobody to run as";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(owned, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    ASSERT_EQ(lchown(it->path().c_str(), uid, gid), 0) << it->path();
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(lchown(owned.c_str(), uid, gid), 0) << owned;
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0) << "fork";
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || geteuid() == 0) {
      std::fprintf(stderr, "could not become nobody\n");
      _exit(2);
    }
    try {
      part();
    } catch (...) {  // never back into the test program: this process ends here
      std::fprintf(stderr, "the part run as nobody threw\n");
      _exit(3);
    }
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the part run as nobody failed (status " << status << ")";
}

}  // namespace kadrix::testing
