#include "base/line_copy.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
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

Copied copy(const TempDir& dir, const std::string& content, std::int64_t bytes) {
  dir.write("in", content);
  const int in = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(in, 0);
  EXPECT_GE(out, 0);
  Copied c{copyFilteredLines(in, out, bytes, bracket), ""};
  ::close(in);
  ::close(out);
  c.out = dir.read("out");
  return c;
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
