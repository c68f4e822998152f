#pragma once

// Runs a piece of a test on a small disk of its own: a tmpfs of a given size
// mounted in a mount namespace that a forked child makes for itself, so the
// mount is seen by that child and the programs it starts alone, and goes away
// with it. As root the child only unshares the mount namespace; as any other
// user it makes a user namespace first, where the kernel allows one.
//
// The body's result text comes back through a pipe, as in `runUnprivileged`;
// a kernel that refuses the namespace or the mount gives the reason instead,
// for the test to skip with.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace ostrivel::testing {

struct SmallDiskRun {
  bool ran = false;     // false: refused, `text` says why
  std::string text;     // what the body returned, or the refusal
};

namespace detail {

inline bool writeProcFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// In the child: a mount namespace of its own (and a user namespace mapping
// the caller to root in it, for an ordinary user), a private view of every
// mount, and the tmpfs. Returns the refusal, or "" once mounted.
inline std::string enterSmallDisk(const std::string& dir, const std::string& size) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return std::string("unshare(user, mount namespace): ") + std::strerror(errno);
    }
    writeProcFile("/proc/self/setgroups", "deny");
    if (!writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
      return "user namespace id maps refused";
    }
  } else if (::unshare(CLONE_NEWNS) != 0) {
    return std::string("unshare(mount namespace): ") + std::strerror(errno);
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making mounts private: ") + std::strerror(errno);
  }
  const std::string options = "size=" + size + ",mode=0755";
  if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return std::string("mount tmpfs: ") + std::strerror(errno);
  }
  return "";
}

}  // namespace detail

// Mounts a tmpfs of `size` (as tmpfs reads it: "64k", "1m") at `dir`, which
// is made when missing, and runs `body` there.
inline SmallDiskRun runOnSmallDisk(const std::string& dir, const std::string& size,
                                   const std::function<std::string()>& body) {
  std::filesystem::create_directories(dir);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {false, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid < 0) return {false, "fork failed"};
  if (pid == 0) {
    ::close(pipeFds[0]);
    const std::string refusal = detail::enterSmallDisk(dir, size);
    const std::string out = refusal.empty() ? "R" + body() : "N" + refusal;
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) {
    return {true, "child failed"};
  }
  return {out[0] == 'R', out.substr(1)};
}

}  // namespace ostrivel::testing
