/*
 * Runs writeOutputFile on real files, links, pipes and devices in temporary directories and checks
 * what stands there afterwards. Most tests set up a small tree, write kContent to one path and
 * compare the resulting entries with the expected ones, so a leftover temporary file or a replaced
 * link shows up as a difference. Error messages are compared whole, including the path they name.
 */
#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/devices.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::base {
namespace {

using testing::describeTree;
using testing::TempDir;

// Shorter than the old text in the "regular file" case, so old bytes left behind the new content
// would show in the comparison.
constexpr std::string_view kContent = "{\"bundle\": true}";

// Every entry below `dir` but the directories, described as describeTree does.
testing::Tree fileEntriesOf(const std::string& dir) {
  testing::Tree out;
  for (auto& [rel, what] : describeTree(dir)) {
    // describeTree marks directories with a trailing slash. Leaving them out means a case need not
    // list the directories its setup makes.
    if (!rel.ends_with('/')) out.emplace(rel, what);
  }
  return out;
}

TEST(WriteOutputFile, WhatStandsAtThePath) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> setup;
    std::string out;     // relative to the directory
    testing::Tree want;  // every entry but the directories afterwards
  };
  const std::string file = "file 0600 " + std::string(kContent);
  // The existing files have modes 0640 and 0604, unlike the 0600 passed to the call, so a kept
  // mode can be told from a newly set one. The longest name has 250 + 5 = 255 bytes, the usual
  // limit for one name on Linux, so a temporary name made by adding to it would not fit.
  const std::vector<Case> cases = {
      {"missing path: a new private file", [](const TempDir&) {}, "b.json", {{"b.json", file}}},
      {"regular file: replaced, mode kept",
       [](const TempDir& d) { d.write("b.json", "old and longer than the new content", 0640); },
       "b.json",
       {{"b.json", "file 0640 " + std::string(kContent)}}},
      {"chain of links into another directory: the last target is written",
       [](const TempDir& d) {
         d.write("other/t.json", "old", 0604);
         // The target is relative to the link's own directory: from sub/ it leads to other/t.json.
         // Resolved against the directory of l2, it would point outside the test directory.
         d.symlink("../other/t.json", "sub/l1");
         d.symlink("sub/l1", "l2");
       },
       "l2",
       {{"l2", "link"},
        {"sub/l1", "link"},
        {"other/t.json", "file 0604 " + std::string(kContent)}}},
      {"dangling link: the file it names is made",
       [](const TempDir& d) {
         // The directory has to exist beforehand, since the write makes only the file a dangling
         // link names, not its parents.
         d.mkdir("other");
         d.symlink("other/made.json", "d");
       },
       "d",
       {{"d", "link"}, {"other/made.json", file}}},
      {"dangling absolute link",
       [](const TempDir& d) { d.symlink(d / "made.json", "d"); },
       "d",
       {{"d", "link"}, {"made.json", file}}},
      {"longest name: the temporary name still fits",
       [](const TempDir&) {},
       std::string(250, 'n') + ".json",
       {{std::string(250, 'n') + ".json", file}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.setup(dir);
    // A fixed umask keeps the expected modes independent of the environment; 022 takes no bit from
    // 0600. The old one is put back before the ASSERT, which leaves the test when it fails.
    const mode_t old = ::umask(022);
    auto w = writeOutputFile(dir / c.out, kContent, 0600);
    ::umask(old);
    ASSERT_TRUE(w.has_value()) << w.error().message;
    EXPECT_EQ(fileEntriesOf(dir.path()), c.want);
  }
}

TEST(WriteOutputFile, Refusals) {
  TempDir dir;
  dir.mkdir("d");
  dir.symlink("d", "to-dir");
  dir.symlink("loop-b", "loop-a");
  dir.symlink("loop-a", "loop-b");
  dir.symlink("nowhere/x.json", "dangling");
  struct Case {
    std::string out, want;
  };
  // For links that resolve, the message names the place they lead to: "to-dir" is reported as "d"
  // and "dangling" as "nowhere/x.json". A loop leads nowhere, so it is reported under the path
  // given.
  for (const Case& c : {
           Case{"d", "open " + (dir / "d") + ": is a directory"},
           Case{"to-dir", "open " + (dir / "d") + ": is a directory"},
           Case{"missing/", "open " + (dir / "missing/") + ": is a directory"},
           Case{"loop-a", "open " + (dir / "loop-a") + ": too many levels of symbolic links"},
           // A dangling link into a directory that does not exist creates none.
           Case{"dangling", "open " + (dir / "nowhere/x.json") + ": no such file or directory"},
       }) {
    SCOPED_TRACE(c.out);
    auto w = writeOutputFile(dir / c.out, kContent, 0600);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().message, c.want);
  }
  // fileEntriesOf drops directories, so one made for the dangling link has to be looked for by
  // name.
  EXPECT_FALSE(dir.exists("nowhere"));
  EXPECT_EQ(fileEntriesOf(dir.path()),
            (testing::Tree{
                {"dangling", "link"}, {"loop-a", "link"}, {"loop-b", "link"}, {"to-dir", "link"}}));
}

TEST(WriteOutputFile, SpecialFilesAreWrittenIntoNotReplaced) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "p").c_str(), 0600), 0);
  dir.symlink("p", "to-pipe");

  // A reader that comes a little later still gets everything.
  for (const std::string out : {"p", "to-pipe"}) {
    SCOPED_TRACE(out);
    // The reader opens the pipe only after 50 ms, so the write normally finds nobody there at
    // first and has to wait.
    auto reader = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return dir.read("p");
    });
    auto w = writeOutputFile(dir / out, kContent, 0600);
    ASSERT_TRUE(w.has_value()) << w.error().message;
    EXPECT_EQ(reader.get(), kContent);
  }

  // Nobody reading: the write gives up instead of hanging.
  const auto start = std::chrono::steady_clock::now();
  auto w = writeOutputFile(dir / "p", kContent, 0600, std::chrono::milliseconds(100));
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message, "open " + (dir / "p") + ": no reader on the named pipe");
  // The bound is far above the 100 ms limit so that a slow machine does not fail the test, while a
  // hang still would.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  const std::string null = testing::nullDevice(dir);
  ASSERT_TRUE(writeOutputFile(null, kContent, 0600).has_value());
  struct stat st {};
  // lstat looks at the node itself, so a device swapped for a link or a regular file would be
  // noticed.
  ASSERT_EQ(::lstat(null.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  testing::Tree want{{"p", "fifo"}, {"to-pipe", "link"}};
  // Only a node made inside the test directory appears in its tree; /dev/null itself does not.
  if (null != "/dev/null") want["null"] = "socket";  // describeTree's word for other nodes
  EXPECT_EQ(describeTree(dir.path()), want);
}

TEST(WriteOutputFile, OwnDescriptorsKeepTheirOffset) {
  // /proc/self/fd/N and /dev/fd/N are the descriptor itself: what is written
  // after it on the same descriptor follows the content, as when a command
  // prints its result line after writing to /dev/stdout.
  for (const std::string form : {"/proc/self/fd/", "/dev/fd/"}) {
    SCOPED_TRACE(form);
    TempDir dir;
    dir.write("log", "before\n", 0640);
    const int fd = ::open((dir / "log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto w = writeOutputFile(form + std::to_string(fd), kContent, 0600);
    ASSERT_TRUE(w.has_value()) << w.error().message;
    // Had the write replaced `log`, this descriptor would still belong to the old file and
    // "\nafter" would be missing from the one read back.
    ASSERT_EQ(::write(fd, "\nafter", 6), 6);
    ::close(fd);
    EXPECT_EQ(dir.read("log"), "before\n" + std::string(kContent) + "\nafter");
    EXPECT_EQ(testing::modeOf(dir / "log"), 0640u);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"log"});
  }
}

TEST(WriteOutputFile, ReplacedFileKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  TempDir dir;
  dir.write("b.json", "old", 0644);
  // The test runs as root here, so a replacement file would belong to root unless the write hands
  // the ownership over.
  ASSERT_EQ(::chown((dir / "b.json").c_str(), 65534, 65534), 0);
  ASSERT_TRUE(writeOutputFile(dir / "b.json", kContent, 0600).has_value());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "b.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  // The mask drops the file type bits and keeps the permission and set-ID bits; 0644 shows that
  // the old mode won over the 0600 passed in.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
}  // namespace ostrivel::base
