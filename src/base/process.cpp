#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/fs.hpp"
#include "base/strings.hpp"

extern char** environ;

namespace ostrivel::base {

namespace {

using Clock = std::chrono::steady_clock;

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Owns what a spawn needs and releases it on every path.
struct SpawnParts {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool actionsReady = false;
  bool attrReady = false;
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};

  ~SpawnParts() {
    if (actionsReady) posix_spawn_file_actions_destroy(&actions);
    if (attrReady) posix_spawnattr_destroy(&attr);
    for (int* p : {outPipe, errPipe}) {
      closeFd(p[0]);
      closeFd(p[1]);
    }
  }
};

// Connects child descriptor `target` as `mode` says; `pipeFds` is made when
// the stream is captured.
int connectStream(SpawnParts& parts, ChildStream mode, int target, int (&pipeFds)[2]) {
  switch (mode) {
    case ChildStream::kInherit:
      return 0;
    case ChildStream::kNull:
      return posix_spawn_file_actions_addopen(&parts.actions, target, "/dev/null",
                                              target == 0 ? O_RDONLY : O_WRONLY, 0);
    case ChildStream::kCapture:
      if (target == 0) return EINVAL;
      if (::pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
      // dup2 onto the target clears close-on-exec for the child's copy only.
      return posix_spawn_file_actions_adddup2(&parts.actions, pipeFds[1], target);
  }
  return EINVAL;
}

int millisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

}  // namespace

std::string ProcessResult::statusText() const {
  if (timedOut) return "deadline exceeded";
  if (signal != 0) {
    const char* abbrev = ::sigdescr_np(signal);
    std::string text = abbrev != nullptr ? abbrev : "signal " + std::to_string(signal);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
      text[0] = static_cast<char>(text[0] + 32);
    return "signal: " + text;
  }
  return "exit status " + std::to_string(exitCode);
}

std::optional<std::string> lookPath(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (isExecutableFile(path)) return path;
    return std::nullopt;
  }
  const char* envPath = std::getenv("PATH");
  const std::string_view dirs = envPath != nullptr ? envPath : "";
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = dirs.find(':', start);
    std::string_view dir =
        dirs.substr(start, colon == std::string_view::npos ? colon : colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate(dir);
    candidate += '/';
    candidate += name;
    if (isExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

Result<ProcessResult> runProcess(const ProcessRequest& request) {
  if (request.argv.empty()) return fail("start: empty argument list");
  const std::optional<std::string> program = lookPath(request.argv.front());
  if (!program) {
    if (request.argv.front().find('/') != std::string::npos) {
      return fail(pathError("start", request.argv.front(), ENOENT));
    }
    return fail("exec: " + quote(request.argv.front()) + ": executable file not found in $PATH");
  }

  SpawnParts parts;
  const auto startError = [&](int err) { return fail(pathError("start", *program, err)); };
  if (int rc = posix_spawn_file_actions_init(&parts.actions); rc != 0) return startError(rc);
  parts.actionsReady = true;
  if (int rc = posix_spawnattr_init(&parts.attr); rc != 0) return startError(rc);
  parts.attrReady = true;

  if (request.in == ChildStream::kCapture) return fail("start: standard input cannot be captured");
  int unusedPipe[2] = {-1, -1};
  if (int rc = connectStream(parts, request.in, 0, unusedPipe); rc != 0) return startError(rc);
  if (int rc = connectStream(parts, request.out, 1, parts.outPipe); rc != 0) return startError(rc);
  if (int rc = connectStream(parts, request.err, 2, parts.errPipe); rc != 0) return startError(rc);
  if (!request.cwd.empty()) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&parts.actions, request.cwd.c_str()); rc != 0) {
      return startError(rc);
    }
  }

  // The child starts with default signal handling and nothing blocked, even
  // where we ignore SIGPIPE.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (request.noTerminal) {
    // A new session is a new process group too (a session leader may not
    // change its group, so the group flag stays off).
    flags |= POSIX_SPAWN_SETSID;
  } else if (request.deadline) {
    // A group of its own, so the kill at the deadline also reaches whatever
    // the child started (and which may hold our pipes open).
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&parts.attr, 0);
  }
  posix_spawnattr_setsigdefault(&parts.attr, &defaults);
  posix_spawnattr_setsigmask(&parts.attr, &noneBlocked);
  posix_spawnattr_setflags(&parts.attr, flags);

  std::vector<char*> argv;
  argv.reserve(request.argv.size() + 1);
  for (const std::string& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (request.env) {
    envp.reserve(request.env->size() + 1);
    for (const std::string& e : *request.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  const Clock::time_point started = Clock::now();
  pid_t pid = -1;
  if (int rc = posix_spawn(&pid, program->c_str(), &parts.actions, &parts.attr, argv.data(),
                           request.env ? envp.data() : environ);
      rc != 0) {
    return startError(rc);
  }
  closeFd(parts.outPipe[1]);
  closeFd(parts.errPipe[1]);

  ProcessResult result;
  const std::optional<Clock::time_point> deadline =
      request.deadline ? std::optional(started + *request.deadline) : std::nullopt;
  bool expired = false;

  // Phase one: read the captured streams to their ends.
  char buf[65536];
  while (parts.outPipe[0] >= 0 || parts.errPipe[0] >= 0) {
    pollfd fds[2];
    int* owners[2];
    nfds_t n = 0;
    for (int* fd : {&parts.outPipe[0], &parts.errPipe[0]}) {
      if (*fd < 0) continue;
      fds[n] = pollfd{*fd, POLLIN, 0};
      owners[n] = fd;
      ++n;
    }
    const int timeout = deadline ? millisLeft(*deadline) : -1;
    if (deadline && timeout == 0) {
      expired = true;
      break;
    }
    const int ready = ::poll(fds, n, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      int& fd = *owners[i];
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        const bool out = &fd == &parts.outPipe[0];
        (out ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
        if (out && request.maxOut && result.out.size() > *request.maxOut) {
          result.outOverLimit = true;
          ::kill(pid, SIGKILL);
          closeFd(parts.outPipe[0]);
          closeFd(parts.errPipe[0]);
          break;
        }
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        closeFd(fd);
      }
    }
  }

  // Phase two: wait for the child itself, which may outlive its streams.
  int status = 0;
  bool reaped = false;
  while (!expired && !reaped) {
    const pid_t w = ::waitpid(pid, &status, deadline ? WNOHANG : 0);
    if (w == pid) {
      reaped = true;
    } else if (w < 0 && errno != EINTR) {
      return fail(pathError("wait", *program, errno));
    } else if (deadline) {
      if (millisLeft(*deadline) == 0) {
        expired = true;
      } else {
        const timespec pause{0, 5'000'000};
        ::nanosleep(&pause, nullptr);
      }
    }
  }
  if (expired) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.timedOut = true;
    return result;
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace ostrivel::base
