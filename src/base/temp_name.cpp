#include "base/temp_name.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <vector>

namespace ostrivel::base {
namespace {

// A decimal number as std::to_string writes it: digits only, no sign, no
// leading zero unless it is "0", within the range of T.
template <class T>
std::optional<T> plainNumber(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos ||
      (text.size() > 1 && text[0] == '0')) {
    return std::nullopt;
  }
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// When this process started, on the coarse clock that file times are taken
// from, so that nothing it made has an earlier change time.
const timespec kProcessStart = [] {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}();

bool beforeThisProcess(const timespec& t) {
  return t.tv_sec < kProcessStart.tv_sec ||
         (t.tv_sec == kProcessStart.tv_sec && t.tv_nsec < kProcessStart.tv_nsec);
}

// Counts up from a high start, so that the names of this process's writes
// through here rarely meet those a writer of the same process counts up from
// zero (a meeting only costs another try: every create is exclusive).
std::atomic<unsigned> tempCounter{1u << 30};

}  // namespace

std::optional<pid_t> tempNamePid(std::string_view name) {
  if (!name.starts_with(kTempPrefix)) return std::nullopt;
  name.remove_prefix(kTempPrefix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto pid = plainNumber<pid_t>(name.substr(0, dash));
  if (!pid || *pid <= 0 || !plainNumber<unsigned>(name.substr(dash + 1))) return std::nullopt;
  return pid;
}

std::string nextTempName() {
  return std::string(kTempPrefix) + std::to_string(::getpid()) + "-" +
         std::to_string(tempCounter.fetch_add(1, std::memory_order_relaxed));
}

bool tempOfEndedRun(pid_t pid, const timespec& ctime) {
  if (pid == ::getpid()) return beforeThisProcess(ctime);
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes the stale temporary files of the directory open at `dirFd` and,
// while `depth` allows, of the directories below it.
void sweep(int dirFd, int depth) {
  constexpr int kMaxDepth = 256;
  const int dup = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return;
  DIR* dir = ::fdopendir(dup);
  if (dir == nullptr) {
    ::close(dup);
    return;
  }
  // Names first, removals after: a directory changed while it is read may
  // show an entry twice or not at all.
  std::vector<std::string> temps;
  std::vector<std::string> dirs;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (tempNamePid(name)) {
      temps.emplace_back(name);
    } else if (depth >= 0 && depth < kMaxDepth && name != "." && name != ".." &&
               (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN)) {
      dirs.emplace_back(name);
    }
  }
  ::closedir(dir);
  for (const std::string& name : temps) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) continue;
    if (!tempOfEndedRun(*tempNamePid(name), st.st_ctim)) continue;
    ::unlinkat(dirFd, name.c_str(), 0);
  }
  for (const std::string& name : dirs) {
    const int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    sweep(sub, depth + 1);
    ::close(sub);
  }
}


void removeStaleTempFiles(int dirFd) {
  sweep(dirFd, -1);
}

void removeStaleTempFilesBelow(int dirFd) {
  sweep(dirFd, 0);
}

void removeStaleTempFilesIn(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  removeStaleTempFiles(fd);
  ::close(fd);
}

}  // namespace ostrivel::base
