#pragma once

// Runs the real ostrivel binary as a child process: arguments, standard input,
// environment overrides and working directory in; exit code, standard output
// and standard error out. Output is read while input is written, so neither
// side blocks on a full pipe. A child still running after the time limit is
// killed and the test fails.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace ostrivel::testing {

// Changes to a child's environment by variable name: a value replaces or
// adds the variable, nullopt removes it.
using EnvOverrides = std::map<std::string, std::optional<std::string>>;

struct RunResult {
  int exitCode;  // the exit status; 128 + signal number when killed; -1 when it could not run
  std::string out, err;
};

inline constexpr std::chrono::seconds kRunTimeLimit{60};

namespace detail {

inline void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace detail

// The binary `runOstrivel` starts: the build's own, or a copy that
// `runUnprivileged` made for an ordinary user who cannot reach the build.
struct OstrivelBinary {
  std::string path = OSTRIVEL_BIN;
  // Why no binary the ordinary user can run is at hand; "" when one is.
  std::string problem;
};

inline OstrivelBinary& ostrivelBinary() {
  static OstrivelBinary binary;
  return binary;
}

namespace detail {

// `runOstrivel`, with `terminal` (a terminal device's path, or empty) as the
// child's controlling terminal in a session of its own.
inline RunResult runOstrivelWith(const std::vector<std::string>& args,
                                 const std::string& stdinText, const EnvOverrides& envOverrides,
                                 const std::string& cwd, const std::string& terminal) {
  RunResult result{-1, "", ""};
  if (!ostrivelBinary().problem.empty()) {
    result.err = "runOstrivel: " + ostrivelBinary().problem + "\n";
    ADD_FAILURE() << result.err;
    return result;
  }
  const std::string bin = ostrivelBinary().path;

  // Everything the child needs is built before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<std::string> argStore;
  argStore.push_back(bin);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : envOverrides) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> envStore;
  for (const auto& [name, value] : env) envStore.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
      ::pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    for (int* p : {inPipe, outPipe, errPipe}) {
      detail::closeFd(p[0]);
      detail::closeFd(p[1]);
    }
    return result;
  }

  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    for (int* p : {inPipe, outPipe, errPipe}) {
      detail::closeFd(p[0]);
      detail::closeFd(p[1]);
    }
    return result;
  }
  if (pid == 0) {
    // The parent ignores SIGPIPE; the child gets the ordinary disposition back.
    ::signal(SIGPIPE, SIG_DFL);
    if (::dup2(inPipe[0], 0) < 0 || ::dup2(outPipe[1], 1) < 0 || ::dup2(errPipe[1], 2) < 0) {
      ::_exit(127);
    }
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    if (!terminal.empty()) {
      // A session leader that opens a terminal gets it as its controlling
      // one; the session keeps it after the descriptor is closed.
      if (::setsid() < 0) ::_exit(127);
      const int tty = ::open(terminal.c_str(), O_RDWR);
      if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(127);
      ::close(tty);
    }
    ::execve(bin.c_str(), argv.data(), envp.data());
    constexpr char kMsg[] = "runOstrivel: exec failed\n";
    (void)!::write(2, kMsg, sizeof kMsg - 1);
    ::_exit(127);
  }

  // A child that exits without reading its input must not kill the test
  // process with SIGPIPE when we write to it.
  static const bool sigpipeIgnored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipeIgnored;

  detail::closeFd(inPipe[0]);
  detail::closeFd(outPipe[1]);
  detail::closeFd(errPipe[1]);
  int inFd = inPipe[1], outFd = outPipe[0], errFd = errPipe[0];
  ::fcntl(inFd, F_SETFL, ::fcntl(inFd, F_GETFL) | O_NONBLOCK);

  std::size_t written = 0;
  if (stdinText.empty()) detail::closeFd(inFd);

  const auto deadline = std::chrono::steady_clock::now() + kRunTimeLimit;
  bool timedOut = false;
  char buf[65536];
  while (outFd >= 0 || errFd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    int* owners[3];
    auto add = [&](int& fd, short events) {
      if (fd < 0) return;
      fds[n] = pollfd{fd, events, 0};
      owners[n] = &fd;
      ++n;
    };
    add(inFd, POLLOUT);
    add(outFd, POLLIN);
    add(errFd, POLLIN);
    const int ready = ::poll(fds, n, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      int& fd = *owners[i];
      if (&fd == &inFd) {
        const ssize_t w = ::write(inFd, stdinText.data() + written, stdinText.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == stdinText.size()) {
          detail::closeFd(inFd);  // done, or the child closed its end
        }
        continue;
      }
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        (&fd == &outFd ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        detail::closeFd(fd);
      }
    }
  }
  if (timedOut) {
    ::kill(pid, SIGKILL);
    ADD_FAILURE() << "ostrivel did not finish within " << kRunTimeLimit.count() << " s";
  }
  detail::closeFd(inFd);
  detail::closeFd(outFd);
  detail::closeFd(errFd);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut)
    result.exitCode = -1;
  else if (WIFEXITED(status))
    result.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exitCode = 128 + WTERMSIG(status);
  return result;
}

}  // namespace detail

// `envOverrides`: a value replaces or adds the variable, nullopt removes it.
// `cwd`: the child's working directory; empty keeps the current one.
inline RunResult runOstrivel(const std::vector<std::string>& args,
                             const std::string& stdinText = "",
                             const EnvOverrides& envOverrides = {}, const std::string& cwd = "") {
  return detail::runOstrivelWith(args, stdinText, envOverrides, cwd, "");
}

// A pseudo-terminal that nobody types at: a child that reads it waits for
// good. Its far end stays open as long as the value lives.
class QuietTerminal {
 public:
  QuietTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      ADD_FAILURE() << "pseudo-terminal: " << std::strerror(errno);
      return;
    }
    const char* name = ::ptsname(master_);
    if (name != nullptr) path_ = name;
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;
  ~QuietTerminal() { detail::closeFd(master_); }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  std::string path_;
};

// `runOstrivel` as a user at a terminal runs it: the child's controlling
// terminal is `terminal`, so whatever it or its children open as /dev/tty
// is that terminal.
inline RunResult runOstrivelAtTerminal(const QuietTerminal& terminal,
                                       const std::vector<std::string>& args,
                                       const EnvOverrides& envOverrides = {}) {
  return detail::runOstrivelWith(args, "", envOverrides, "", terminal.path());
}

// Starts `argv` (argv[0] looked up in PATH) in the background and returns its
// pid; the caller waits for it or kills it. With `quiet` its standard output
// and error go to /dev/null. `env`, when given, is its whole environment
// ("NAME=value" entries); otherwise it inherits ours.
inline pid_t startProcess(std::vector<std::string> argv, bool quiet = false,
                          const std::optional<std::vector<std::string>>& env = std::nullopt) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> envStore = env.value_or(std::vector<std::string>{});
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (quiet) {
      const int devNull = ::open("/dev/null", O_WRONLY);
      ::dup2(devNull, 1);
      ::dup2(devNull, 2);
    }
    if (env) {
      ::execvpe(args[0], args.data(), envp.data());
    } else {
      ::execvp(args[0], args.data());
    }
    ::_exit(127);
  }
  return pid;
}

// Runs ostrivel with `args` and kills it with SIGKILL `delay` after `ready`
// first holds or `limit` has passed, unless it has ended by then.
inline void runAndKill(const std::vector<std::string>& args, const std::function<bool()>& ready,
                       std::chrono::seconds limit, useconds_t delay = 0) {
  std::vector<std::string> argv = {OSTRIVEL_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = startProcess(std::move(argv), true);
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    if (ready()) break;
  }
  ::usleep(delay);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

// The pid of a process that has ended and been reaped: one no running
// process has (until the system hands it out again).
inline pid_t deadPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

}  // namespace ostrivel::testing
