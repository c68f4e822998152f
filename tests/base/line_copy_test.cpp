#include "base/line_copy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::base {
namespace {

using testing::TempDir;

// The line count the statistics have always used: line feeds, plus one for
// a last line without one.
std::int64_t linesOf(std::string_view text) {
  if (text.empty()) return 0;
  const auto feeds = static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? feeds : feeds + 1;
}

// Each line in brackets, so where the filter cut the text shows.
void bracket(std::string_view line, std::string& out) {
  out += '[';
  out += line;
  out += ']';
}

struct Copied {
  FilteredCopy result;
  std::string out;
};

// Copies the first `bytes` of the file "in" to "out" through `filter`.
Copied copyIn(const TempDir& dir, std::int64_t bytes, const ParallelLineFilter& filter) {
  const int in = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(in, 0);
  EXPECT_GE(out, 0);
  Copied c{copyFilteredLines(in, out, bytes, filter), ""};
  ::close(in);
  ::close(out);
  c.out = dir.read("out");
  return c;
}

Copied copy(const TempDir& dir, const std::string& content, std::int64_t bytes) {
  dir.write("in", content);
  return copyIn(dir, bytes, bracket);
}

TEST(LineCopy, EveryLineThroughTheFilterAsInMemory) {
  // Lines that run across the pieces the copy reads.
  std::string big;
  for (int i = 0; big.size() < (std::size_t{5} << 19); ++i) {
    big += std::string(static_cast<std::size_t>(i * 7919 % 4099), 'a') + "\n";
  }
  const struct {
    const char* name;
    std::string content;
    std::int64_t bytes;
    std::string want;  // empty: the in-memory form of the first `bytes` bytes
  } cases[] = {
      {"empty", "", 0, ""},
      {"empty lines", "\n\n", 2, "[]\n[]\n"},
      {"last line without a feed", "a\nbc", 4, "[a]\n[bc]"},
      {"only the first bytes", "a\nbc\nd\n", 3, "[a]\n[b]"},
      {"a file shorter than said", "a\n", 100, "[a]\n"},
      {"lines across reads", big, static_cast<std::int64_t>(big.size()), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Copied got = copy(dir, c.content, c.bytes);
    EXPECT_EQ(got.result.err, 0);
    EXPECT_FALSE(got.result.lineTooLong);
    const std::string want =
        c.want.empty() ? filterLines(std::string_view(c.content).substr(0, c.bytes), bracket)
                       : c.want;
    EXPECT_TRUE(got.out == want) << "the copy differs from the in-memory form";
    EXPECT_EQ(got.result.written, static_cast<std::int64_t>(got.out.size()));
    EXPECT_EQ(got.result.lines, linesOf(std::string_view(c.content).substr(0, c.bytes)));
    EXPECT_EQ(filterLines(std::string_view(c.content).substr(0, c.bytes), bracket), want);
  }
}

TEST(LineCopy, ALineTooLongToHoldStopsTheCopy) {
  TempDir dir;
  // A sparse file: one line of zero bytes just past the limit, then more.
  dir.write("in", "");
  {
    const int fd = ::open((dir / "in").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxFilteredLine + 1)), 0);
    ASSERT_EQ(::pwrite(fd, "\nok\n", 4, static_cast<off_t>(kMaxFilteredLine + 1)), 4);
    ::close(fd);
  }
  const int in = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  int calls = 0;
  const FilteredCopy r = copyFilteredLines(in, out, static_cast<std::int64_t>(kMaxFilteredLine + 5),
                                           [&](std::string_view, std::string&) { ++calls; });
  ::close(in);
  ::close(out);
  EXPECT_TRUE(r.lineTooLong);
  EXPECT_EQ(calls, 0) << "no part of the long line reaches the filter";
}

TEST(LineCopy, ReadAndWriteFailuresAreTold) {
  TempDir dir;
  dir.write("in", "a\n");
  const int dirFd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int in = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
  const int readOnly = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
  const FilteredCopy readErr = copyFilteredLines(dirFd, readOnly, 10, bracket);
  EXPECT_TRUE(readErr.readFailed);
  EXPECT_EQ(readErr.err, EISDIR);
  const FilteredCopy writeErr = copyFilteredLines(in, readOnly, 10, bracket);
  EXPECT_FALSE(writeErr.readFailed);
  EXPECT_EQ(writeErr.err, EBADF);
  ::close(dirFd);
  ::close(in);
  ::close(readOnly);
}

// How many threads this process runs now.
std::size_t threadsRunning() {
  std::size_t n = 0;
  DIR* d = ::opendir("/proc/self/task");
  if (d == nullptr) return 0;
  while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

// Whether this process may run on more than one CPU.
bool severalCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

// A filter for several threads that brackets every line, as `bracket` does,
// and notes which threads ran each of its filters (0: the caller's; then the
// workers' by number); each throws at the line "boom".
class Watched {
 public:
  ParallelLineFilter filter() {
    return ParallelLineFilter(watch(0), [this](std::size_t worker) {
      forks_.push_back(worker);
      return watch(worker);
    });
  }
  // The threads each filter ran on.
  std::map<std::size_t, std::set<std::thread::id>> threads() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  const std::vector<std::size_t>& forks() const { return forks_; }

 private:
  LineFilter watch(std::size_t worker) {
    return [this, worker](std::string_view line, std::string& out) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        threads_[worker].insert(std::this_thread::get_id());
      }
      if (line == "boom") throw std::runtime_error("boom");
      bracket(line, out);
    };
  }

  mutable std::mutex mutex_;
  std::map<std::size_t, std::set<std::thread::id>> threads_;
  std::vector<std::size_t> forks_;  // only the caller's thread asks
};

Copied copyWith(const TempDir& dir, const std::string& content, std::int64_t bytes,
                const ParallelLineFilter& filter) {
  dir.write("in", content);
  return copyIn(dir, bytes, filter);
}

// Lines of every length up to `longest` bytes, `bytes` bytes in all (each
// line with its feed).
std::string linesOfBytes(std::size_t bytes, std::size_t longest = 4099) {
  std::string text;
  text.reserve(bytes);
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    const std::size_t size = std::min(i * 7919 % longest, bytes - text.size() - 1);
    text.append(size, static_cast<char>('a' + i % 26));
    text += '\n';
  }
  return text;
}

// The lines of a text shared among threads come out as one thread writes
// them, wherever the pieces read and the parts they are cut into fall.
TEST(LineCopy, LinesSharedAmongThreadsAsOnOne) {
  const std::size_t piece = std::size_t{1} << 20;
  const std::string lines = linesOfBytes(std::size_t{5} << 19);
  const std::string longLine =
      linesOfBytes(200000) + std::string(2 * piece + 17, 'L') + "\n" + linesOfBytes(piece + 3000);
  const struct {
    const char* name;
    std::string content;
    std::int64_t bytes;
    bool shared;  // whether the lines are enough to share
  } cases[] = {
      {"lines across pieces", lines, static_cast<std::int64_t>(lines.size()), true},
      {"only the first bytes, cut inside a line", lines,
       static_cast<std::int64_t>(lines.size() / 2 + 5), true},
      {"a last line without a feed", lines + "tail", static_cast<std::int64_t>(lines.size() + 4),
       true},
      {"empty lines", std::string(100000, '\n'), 100000, true},
      {"a line longer than a piece", longLine, static_cast<std::int64_t>(longLine.size()), true},
      {"pieces ending at a feed", linesOfBytes(2 * piece), static_cast<std::int64_t>(2 * piece),
       true},
      {"one long line per piece, then the rest", std::string(piece - 1, 'p') + "\n" + lines,
       static_cast<std::int64_t>(piece + lines.size()), true},
      {"lines just short of sharing", linesOfBytes(kMinParallelLines - 1),
       static_cast<std::int64_t>(kMinParallelLines - 1), false},
      {"lines just enough to share", linesOfBytes(kMinParallelLines),
       static_cast<std::int64_t>(kMinParallelLines), true},
      {"a small file", "a\n\nbc", 5, false},
      {"empty", "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string_view text = std::string_view(c.content).substr(0, c.bytes);
    const std::string want = filterLines(text, bracket);
    const Copied one = copy(dir, c.content, c.bytes);
    Watched watched;
    const Copied many = copyWith(dir, c.content, c.bytes, watched.filter());
    EXPECT_TRUE(one.out == want) << "one thread differs from the in-memory form";
    EXPECT_TRUE(many.out == want) << "several threads differ from the in-memory form";
    EXPECT_EQ(many.result.err, 0);
    EXPECT_FALSE(many.result.lineTooLong);
    EXPECT_EQ(many.result.written, one.result.written);
    EXPECT_EQ(many.result.written, static_cast<std::int64_t>(want.size()));
    EXPECT_EQ(many.result.lines, linesOf(text));

    // Each filter runs on a thread of its own, the caller's filter on the
    // caller's; a worker is made only for lines enough to share.
    const auto threads = watched.threads();
    if (!text.empty()) {
      ASSERT_TRUE(threads.contains(0));
      EXPECT_EQ(threads.at(0), std::set<std::thread::id>{std::this_thread::get_id()});
    }
    std::set<std::thread::id> all;
    for (const auto& [worker, ids] : threads) {
      EXPECT_EQ(ids.size(), 1U) << "filter " << worker;
      all.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(all.size(), threads.size()) << "two filters on one thread";
    EXPECT_LE(watched.forks().size(), kMaxFilterThreads - 1);
    for (std::size_t i = 0; i < watched.forks().size(); ++i) EXPECT_EQ(watched.forks()[i], i + 1);
    if (!c.shared || !severalCpus()) {
      EXPECT_TRUE(watched.forks().empty());
    } else {
      EXPECT_FALSE(watched.forks().empty());
    }
  }
}

// A write that fails part way (a full disk) stops the copy on several
// threads where it stops it on one, with the same report, and leaves no
// thread behind; so does a filter that throws on a worker, the throw
// coming out on the caller's thread.
TEST(LineCopy, FailuresAmongThreadsEndThemAll) {
  TempDir dir;
  const std::string lines = linesOfBytes(std::size_t{6} << 20);
  const auto limited = [&](const auto& filter) {
    rlimit saved{};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = (std::size_t{5} << 19) + 1234;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Copied c = copyIn(dir, static_cast<std::int64_t>(lines.size()), filter);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    return c;
  };
  const std::size_t before = threadsRunning();
  // The input is written before the limit is set.
  dir.write("in", lines);
  const Copied one = limited(ParallelLineFilter(bracket));
  Watched watched;
  const Copied many = limited(watched.filter());
  EXPECT_EQ(one.result.err, EFBIG);
  EXPECT_EQ(many.result.err, EFBIG);
  EXPECT_FALSE(many.result.readFailed);
  EXPECT_EQ(many.result.written, one.result.written);
  EXPECT_EQ(many.result.lines, one.result.lines);
  EXPECT_GT(many.result.lines, 0);
  EXPECT_LT(many.result.lines, linesOf(lines));
  EXPECT_TRUE(many.out == one.out);
  EXPECT_EQ(watched.forks().empty(), !severalCpus());
  EXPECT_EQ(threadsRunning(), before);

  // "boom" at the end of a piece falls to a worker when the lines are
  // shared.
  std::string bomb = linesOfBytes(std::size_t{1} << 20);
  bomb.insert(bomb.size() - 1000, "\nboom\n");
  dir.write("in", bomb);
  const int in = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open((dir / "out").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  Watched throwing;
  EXPECT_THROW(
      (void)copyFilteredLines(in, out, static_cast<std::int64_t>(bomb.size()), throwing.filter()),
      std::runtime_error);
  ::close(in);
  ::close(out);
  EXPECT_EQ(threadsRunning(), before);
  EXPECT_EQ(throwing.forks().empty(), !severalCpus());
  if (severalCpus()) {
    EXPECT_TRUE(throwing.threads().contains(throwing.forks().back()));
  }
}

// Counting in pieces gives the count of the whole, wherever the text is cut.
TEST(LineCount, PiecesAddUpToTheWhole) {
  for (const std::string text : {"", "\n", "a", "a\n", "\n\n", "ab\ncd", "ab\ncd\n", "\nx"}) {
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      SCOPED_TRACE("\"" + text + "\" cut at " + std::to_string(cut));
      LineCounter counter;
      counter.add(std::string_view(text).substr(0, cut));
      counter.add(std::string_view(text).substr(cut));
      EXPECT_EQ(counter.lines(), linesOf(text));
    }
  }
}

// A count over the first bytes of a file, from its start whatever the file
// offset, over lines running across the pieces it reads.
TEST(LineCount, CountsTheFirstBytes) {
  std::string big;
  for (int i = 0; big.size() < (std::size_t{5} << 19); ++i) {
    big += std::string(static_cast<std::size_t>(i * 7919 % 4099), 'c') + "\n";
  }
  big += "tail";
  const struct {
    const char* name;
    std::string content;
    std::int64_t bytes;
  } cases[] = {
      {"empty", "", 0},
      {"all of it", "a\nb\n", 4},
      {"cut inside a line", "a\nbc\n", 3},
      {"shorter than said", "a\nb", 100},
      {"large", big, static_cast<std::int64_t>(big.size())},
      {"large, cut", big, static_cast<std::int64_t>(big.size() - 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("in", c.content);
    const std::string_view want = std::string_view(c.content).substr(0, c.bytes);
    const int in = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    // Where a copy left the offset does not matter.
    ASSERT_EQ(::lseek(in, 0, SEEK_END), static_cast<off_t>(c.content.size()));
    LineCounter counter;
    EXPECT_EQ(countLinesAt(in, c.bytes, counter), 0);
    EXPECT_EQ(::lseek(in, 0, SEEK_CUR), static_cast<off_t>(c.content.size()));
    ::close(in);
    EXPECT_EQ(counter.lines(), linesOf(want));
    auto fromFile = countFileLines(dir / "in", c.bytes);
    ASSERT_TRUE(fromFile.has_value()) << fromFile.error().message;
    EXPECT_EQ(*fromFile, linesOf(want));
  }
}

TEST(LineCount, FailuresAreTold) {
  TempDir dir;
  dir.write("in", "a\n");
  dir.symlink("in", "link");
  const int dirFd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  LineCounter counter;
  EXPECT_EQ(countLinesAt(dirFd, 10, counter), EISDIR);
  ::close(dirFd);
  EXPECT_EQ(countFileLines(dir / "missing", 1).error().message,
            "open " + dir / "missing" + ": no such file or directory");
  EXPECT_EQ(countFileLines(dir / "link", 1).error().message,
            "open " + dir / "link" + ": too many levels of symbolic links");
  EXPECT_EQ(countFileLines(dir.path(), 1).error().message,
            "read " + dir.path() + ": not a regular file");
}

}  // namespace
}  // namespace ostrivel::base
