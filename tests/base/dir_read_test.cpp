#include "base/dir_read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/tempdir.hpp"

namespace ostrivel::base {
namespace {

using ostrivel::testing::TempDir;

// What `readFileIn` of `rel` gives, as one text: the bytes, "<absent>", or
// the error's message.
std::string dirReadOutcome(const std::string& dir, const std::string& rel, std::int64_t max,
                           LinkRule links) {
  auto r = readFileIn(dir, rel, max, links);
  if (!r) return r.error().message;
  return *r ? **r : "<absent>";
}

TEST(DirRead, OnlyRegularFilesWithinTheDirectoryAndTheLimit) {
  TempDir tmp;
  const std::string d = tmp / "d";
  tmp.write("d/a.json", "{\"a\":1}");
  tmp.write("d/sub/b.json", "bee");
  tmp.write("outside.json", "secret");
  tmp.write("d/eight", "12345678");
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
  tmp.symlink("/dev/zero", "d/zero");
  tmp.symlink("a.json", "d/in-link");
  tmp.symlink("sub", "d/sub-link");
  tmp.symlink(tmp / "outside.json", "d/out-link");
  tmp.symlink(tmp.path(), "d/up");
  tmp.mkdir("d/dir");
  {
    std::ofstream(d + "/sparse").close();
    ASSERT_EQ(::truncate((d + "/sparse").c_str(), std::int64_t{3} << 30), 0);
  }
  const std::string never = "refusing to follow symbolic link ";
  struct Case {
    std::string rel;
    std::int64_t max;
    std::string bothRules;  // when the two rules agree
    std::string withinOnly;  // what kWithinDir gives, when it differs
  };
  const std::vector<Case> cases = {
      {"a.json", 100, "{\"a\":1}", ""},
      {"sub/b.json", 100, "bee", ""},
      {"missing.json", 100, "<absent>", ""},
      {"sub/missing.json", 100, "<absent>", ""},
      {"eight", 8, "12345678", ""},
      {"eight", 7, d + "/eight: 8 bytes, over the 7 bytes limit", ""},
      {"eight", -1, "12345678", ""},
      {"sparse", std::int64_t{1} << 30, d + "/sparse: 3221225472 bytes, over the 1 GiB limit", ""},
      {"fifo", 100, d + "/fifo: a named pipe, not a regular file", ""},
      {"dir", 100, d + "/dir: a directory, not a regular file", ""},
      {"../outside.json", 100, "refusing path ../outside.json: it climbs out of " + d, ""},
      {"zero", 100, never + d + "/zero", d + "/zero: a character device, not a regular file"},
      {"in-link", 100, never + d + "/in-link", "{\"a\":1}"},
      {"sub-link/b.json", 100, never + d + "/sub-link", "bee"},
      {"out-link", 100, never + d + "/out-link",
       d + "/out-link: reached through a link that leaves " + d},
      {"up/outside.json", 100, never + d + "/up",
       d + "/up/outside.json: reached through a link that leaves " + d},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel + " max " + std::to_string(c.max));
    EXPECT_EQ(dirReadOutcome(d, c.rel, c.max, LinkRule::kNever), c.bothRules);
    EXPECT_EQ(dirReadOutcome(d, c.rel, c.max, LinkRule::kWithinDir),
              c.withinOnly.empty() ? c.bothRules : c.withinOnly);
  }
  EXPECT_EQ(dirReadOutcome(tmp / "no-dir", "a.json", 100, LinkRule::kWithinDir), "<absent>");
}

// A directory named by the user that is one of the kernel's (a hub or
// transfer directory given as /proc/self) still gives none of its files,
// though they show as regular files.
TEST(DirRead, NoFileOfTheKernelsIsRead) {
  for (const LinkRule rule : {LinkRule::kNever, LinkRule::kWithinDir}) {
    EXPECT_EQ(dirReadOutcome("/proc/self", "environ", -1, rule),
              "/proc/self/environ: not a regular file");
  }
}

// A file that grows past the limit while it is read stops the read there.
TEST(DirRead, AFileThatGrowsWhileReadIsHeldToTheLimit) {
  TempDir tmp;
  tmp.write("d/f", "1234");
  const std::string d = tmp / "d";
  auto dirFd = openDir(d);
  ASSERT_TRUE(dirFd);
  auto file = openFileIn(dirFd->get(), d, "f");
  ASSERT_TRUE(file && *file);
  tmp.write("d/f", std::string(100, 'x'));  // same inode, now longer
  auto read = readDirFile(**file, d + "/f", 10);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, d + "/f: over the 10 bytes limit");

  tmp.write("d/g", "1234");
  auto again = openFileIn(dirFd->get(), d, "g");
  ASSERT_TRUE(again && *again);
  tmp.write("d/g", std::string(100, 'y'));
  const JsonSource source = dirFileSource(**again, d + "/g", 10);
  char buf[64];
  auto piece = source(buf, sizeof buf);
  ASSERT_FALSE(piece);
  EXPECT_EQ(piece.error().message, d + "/g: over the 10 bytes limit");
}

}  // namespace
}  // namespace ostrivel::base
