#pragma once

// Runs a piece of a test with the rights of an ordinary user, so that
// permission bits are enforced even when the test binary runs as root (as it
// does in containers): a read-only directory really refuses new entries and a
// 0000 directory really cannot be listed.
//
// As root, the tree at `tree` is handed to the user "nobody" (65534) and the
// body runs in a forked child that has dropped to that user; its result text
// comes back through a pipe. As any other user, the body simply runs here.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ostrivel::testing {

inline constexpr uid_t kUnprivilegedId = 65534;

// Returns what `body` returned; in the forked case "child failed" when the
// child did not end normally. The paths in `keepOwner` (below `tree`, as
// spelled by the walk: `tree` + "/" + relative path) keep their owner, so that
// a test can show what the user meets in a directory or file of another user.
inline std::string runUnprivileged(const std::string& tree,
                                   const std::function<std::string()>& body,
                                   const std::vector<std::string>& keepOwner = {}) {
  if (::geteuid() != 0) return body();

  namespace fs = std::filesystem;
  const auto kept = [&](const std::string& path) {
    return std::find(keepOwner.begin(), keepOwner.end(), path) != keepOwner.end();
  };
  if (!kept(tree)) {
    EXPECT_EQ(::lchown(tree.c_str(), kUnprivilegedId, kUnprivilegedId), 0) << tree;
  }
  for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator();
       ++it) {
    if (kept(it->path().string())) continue;
    EXPECT_EQ(::lchown(it->path().c_str(), kUnprivilegedId, kUnprivilegedId), 0) << it->path();
  }

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(pipeFds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 ||
        ::setuid(kUnprivilegedId) != 0) {
      ::_exit(3);
    }
    const std::string out = body();
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(pipeFds[1], out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(4);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return out;
}

}  // namespace ostrivel::testing
