// Temporary files that a killed write left behind: the name test and their
// removal by the next write into the same directory.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::writer {
namespace {

using testing::deadPid;
using testing::describeTree;
using testing::TempDir;

// Checks the rule for leftovers first on bare names, then on real directory trees. The tree tests
// plant files named after an ended process and after the parent process, run writeFileWithPolicy
// through a TargetRoot, and compare what is left on disk. Each TargetRoot lives in its own block,
// so its destructor has run before the tree is inspected.
TEST(StaleTempName, OnlyTheExactPattern) {
  struct Case {
    std::string name;
    bool want;
  };
  // Both numbers must be plain decimal, without a sign or leading zero, and the first may not be
  // 0. The second has to fit in 32 bits: 4294967295 passes, 4294967296 does not.
  for (const Case& c : {
           Case{".kestrove-tmp-12-3", true},
           Case{".kestrove-tmp-4194304-0", true},
           Case{".kestrove-tmp-1-4294967295", true},
           Case{".kestrove-tmp-notes.md", false},
           Case{".kestrove-tmp-12-x", false},
           Case{".kestrove-tmp-12-3.md", false},
           Case{".kestrove-tmp-12-3-4", false},
           Case{".kestrove-tmp-12-", false},
           Case{".kestrove-tmp--3", false},
           Case{".kestrove-tmp-012-3", false},
           Case{".kestrove-tmp-12-03", false},
           Case{".kestrove-tmp-0-3", false},
           Case{".kestrove-tmp-+12-3", false},
           Case{".kestrove-tmp-12-+3", false},
           Case{".kestrove-tmp-99999999999-1", false},
           Case{".kestrove-tmp-1-4294967296", false},
           Case{"x.kestrove-tmp-12-3", false},
           Case{".kestrove-tmp-12", false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isStaleTempName(c.name), c.want);
  }
}

TEST(StaleTempFiles, TheNextWriteRemovesOnlyFilesOfEndedRuns) {
  TempDir dir;
  const std::string dead = ".kestrove-tmp-" + std::to_string(deadPid());
  // The parent outlives this test, so its pid stands for a run still in progress.
  const std::string live = ".kestrove-tmp-" + std::to_string(::getppid()) + "-0";
  // The empty prefix is the root itself, the other the directory of the file written later. Both
  // lose their leftover, though the write targets only the second.
  for (const std::string sub : {"", "skills/x/"}) {
    dir.write(sub + dead + "-0", "half a file");
    dir.write(sub + ".kestrove-tmp-notes.md", "the user's");
    dir.write(sub + ".kestrove-tmp-12-x", "the user's");
    dir.write(sub + live, "another run's, still going");
    dir.write(sub + "target.md", "");
    // The entries ending in -1, -2 and -3 have matching names and a dead pid, yet must stay: a
    // symlink, a directory and a file with a second hard link.
    dir.symlink("target.md", sub + dead + "-1");
    dir.mkdir(sub + dead + "-2");
    dir.write(sub + dead + "-3", "linked twice");
    ASSERT_EQ(::link((dir / (sub + dead + "-3")).c_str(), (dir / (sub + "hard")).c_str()), 0);
  }
  const testing::Tree before = describeTree(dir.path());

  // A dry run touches nothing.
  std::vector<DryRunEntry> entries;
  WriteOptions dry;
  dry.Policy = WritePolicy::Merge;
  dry.DryRun = true;
  dry.DryRunEntries = &entries;
  {
    TargetRoot t(dir.path(), dry);
    ASSERT_TRUE(writeFileWithPolicy(t, "skills/x/SKILL.md", "body").has_value());
  }
  EXPECT_EQ(describeTree(dir.path()), before);

  WriteOptions merge;
  merge.Policy = WritePolicy::Merge;
  {
    // A fixed umask makes the expected mode 0644 independent of the environment. It is restored
    // before the assertion, because a failing ASSERT returns from the test at once.
    const mode_t old = ::umask(022);
    TargetRoot t(dir.path(), merge);
    auto w = writeFileWithPolicy(t, "skills/x/SKILL.md", "body");
    ::umask(old);
    ASSERT_TRUE(w.has_value()) << w.error().message;
  }
  // Starting from the earlier snapshot means that any other change, such as a lost symlink, fails
  // the comparison too.
  testing::Tree want = before;
  want.erase(dead + "-0");
  want.erase("skills/x/" + dead + "-0");
  want["skills/x/SKILL.md"] = "file 0644 body";
  EXPECT_EQ(describeTree(dir.path()), want);
}

// A killed run leaves its temporary files in the staging directory; the next
// write clears those of ended runs when it first uses it, and removes the
// directory at its end once nothing else is in it.
TEST(StaleTempFiles, TheStagingDirectoryIsClearedOnFirstUse) {
  TempDir dir;
  const std::string staging = "root/" + std::string(kStagingDir) + "/";
  const std::string dead = ".kestrove-tmp-" + std::to_string(deadPid()) + "-0";
  const std::string live = ".kestrove-tmp-" + std::to_string(::getppid()) + "-0";
  dir.write(staging + dead, "half a file");
  dir.write(staging + live, "another run's, still going");
  dir.write("root/.kestrove/rollback/s/x.md", "a snapshot");
  WriteOptions merge;
  merge.Policy = WritePolicy::Merge;
  {
    TargetRoot t(dir / "root", merge);
    ASSERT_TRUE(writeFileWithPolicy(t, "x.md", "x").has_value());
  }
  EXPECT_FALSE(dir.exists(staging + dead));
  // This surviving file also keeps the staging directory from being removed after the first write.
  EXPECT_EQ(dir.read(staging + live), "another run's, still going");
  EXPECT_EQ(dir.read("root/x.md"), "x");

  // With the live file gone, the replanted dead one is the only entry, so clearing it leaves the
  // directory empty and it goes as well.
  ASSERT_EQ(::unlink((dir / (staging + live)).c_str()), 0);
  dir.write(staging + dead, "half a file");
  {
    TargetRoot t(dir / "root", merge);
    ASSERT_TRUE(writeFileWithPolicy(t, "y.md", "y").has_value());
  }
  EXPECT_FALSE(dir.exists(staging));
  EXPECT_EQ(dir.read("root/.kestrove/rollback/s/x.md"), "a snapshot");
}

}  // namespace
}  // namespace ostrivel::writer
