#pragma once

// Helpers of the Claude Code reader tests: a copy of the fixture home in a
// temporary directory, fixed modification times and time zone, FIFOs, and a
// guard that fails a read blocked on a FIFO instead of hanging the suite.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/fixture_homes.hpp"
#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {

// Copies the fixture home (kFullClaudeHome) into `tmp`/`rel`, keeping
// permission bits, and returns its path.
inline std::string copyClaudeFixture(const TempDir& tmp, const std::string& rel = "home") {
  const std::string dst = tmp / rel;
  std::filesystem::copy(kFullClaudeHome, dst, std::filesystem::copy_options::recursive);
  return dst;
}

// Sets the modification time of `path` (not following a link).
inline void setMtime(const std::string& path, std::int64_t unixSeconds, long nanos = 0) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(unixSeconds);
  times[0].tv_nsec = nanos;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline void makeFifo(const TempDir& tmp, const std::string& rel) {
  tmp.mkdir(std::filesystem::path(rel).parent_path().string());
  ASSERT_EQ(::mkfifo((tmp / rel).c_str(), 0644), 0) << rel;
}

// Runs `read` and, if it is still running after ten seconds, fails the test
// and keeps opening each FIFO in `fifos` for writing until it ends: that
// releases a reader blocked on one, so a fault fails the test instead of
// hanging the suite.
template <class F>
auto readGuarded(const std::vector<std::string>& fifos, F read) {
  auto done = std::async(std::launch::async, read);
  bool blocked = false;
  while (done.wait_for(std::chrono::seconds(blocked ? 1 : 10)) == std::future_status::timeout) {
    if (!blocked) ADD_FAILURE() << "read blocked on a FIFO";
    blocked = true;
    for (const auto& fifo : fifos) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  return done.get();
}


}  // namespace ostrivel::testing
