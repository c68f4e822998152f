#pragma once

// Runs a piece of a test with the rights of an ordinary user, so that
// permission bits are enforced even when the test binary runs as root (as it
// does in containers): a read-only directory really refuses new entries and a
// 0000 directory really cannot be listed.
//
// As root, the tree at `tree` is handed to the user "nobody" (65534) and the
// body runs in a forked child that has dropped to that user; its result text
// comes back through a pipe. As any other user, the body simply runs here.
//
// A checkout often sits in a private home directory (0700) that user cannot
// enter, so before the child starts, a build binary out of its reach is
// linked or copied into a directory of mode 0755 under the temporary
// directory, and `runOstrivel` starts that copy; when no such copy can be
// made, `runOstrivel` fails with the reason instead of an exec error.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "support/process.hpp"

namespace ostrivel::testing {

inline constexpr uid_t kUnprivilegedId = 65534;

namespace detail {

// Whether `uid` may execute `path`, asked of the kernel in a child that has
// become that user (search rights on every directory above, ACLs and all).
inline bool executableBy(uid_t uid, const std::string& path) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ::_exit(::access(path.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A binary the user `uid` can run in place of `binary`: `binary` itself when
// it can, else a hard link or copy of it in a new directory of mode 0755
// under `tmpDir` (`madeDir` names that directory, for the caller to remove).
// `problem` says why there is none, when there is none.
struct ReachableBinary {
  std::string path;
  std::string madeDir;
  std::string problem;
};

inline ReachableBinary reachableBinary(uid_t uid, const std::string& binary,
                                       const std::string& tmpDir) {
  ReachableBinary out;
  if (executableBy(uid, binary)) {
    out.path = binary;
    return out;
  }
  const std::string reason = "the test binary " + binary + " is out of reach of uid " +
                             std::to_string(uid) + " (is a directory above it private?)";
  std::string dir = tmpDir + "/ostrivel-bin-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    out.problem = reason + " and no directory for a copy could be made in " + tmpDir + ": " +
                  std::strerror(errno);
    return out;
  }
  out.madeDir = dir;
  if (::chmod(dir.c_str(), 0755) != 0) {
    out.problem =
        reason + " and " + dir + " could not be opened to others: " + std::strerror(errno);
    return out;
  }
  const std::string copy = dir + "/" + std::filesystem::path(binary).filename().string();
  // A hard link costs nothing where the temporary directory shares the
  // build's file system; a copy otherwise.
  if (::link(binary.c_str(), copy.c_str()) != 0) {
    std::error_code ec;
    std::filesystem::copy_file(binary, copy, ec);
    if (ec) {
      out.problem = reason + " and copying it to " + copy + " failed: " + ec.message();
      return out;
    }
  }
  if (::chmod(copy.c_str(), 0755) != 0 || !executableBy(uid, copy)) {
    out.problem = reason + " and so is its copy " + copy + " (is " + tmpDir +
                  " private too? set TMPDIR to a directory others can enter)";
    return out;
  }
  out.path = copy;
  return out;
}

// The temporary directory as the process found it. Tests point TMPDIR into
// their own directories, which go when the test ends; the shared copy must
// outlive them.
inline const std::string kStartTmpDir = [] {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
}();

// Once per process, as root: points `ostrivelBinary()` at a binary `uid` can
// run, or records in it why there is none. The copy, if one was made, goes
// when the process ends.
inline void shareBinaryWith(uid_t uid) {
  struct Shared {
    ReachableBinary binary;
    ~Shared() {
      if (binary.madeDir.empty()) return;
      std::error_code ec;
      std::filesystem::remove_all(binary.madeDir, ec);
    }
  };
  static bool done = false;
  if (done) return;
  done = true;
  static Shared shared;
  shared.binary = reachableBinary(uid, ostrivelBinary().path, kStartTmpDir);
  if (!shared.binary.path.empty()) ostrivelBinary().path = shared.binary.path;
  ostrivelBinary().problem = shared.binary.problem;
}

}  // namespace detail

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

  detail::shareBinaryWith(kUnprivilegedId);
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
