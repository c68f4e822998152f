/*
 * Runs walkFileTree over real temporary directories and checks the order of its callbacks, the
 * paths and kinds it reports, and how errors reach the caller. WalkRecorder supplies a visitor
 * that writes each callback down as a line, so a whole walk is compared with one list. Its
 * skipDirs and stopOnError fields choose what the visitor answers and must be set before the walk
 * starts.
 */
#include "base/treewalk.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/tempdir.hpp"
#include "support/unprivileged.hpp"

namespace ostrivel::base {
namespace {

using ostrivel::testing::TempDir;

const char* kindName(FileType t) {
  switch (t) {
    case FileType::Regular:
      return "file";
    case FileType::Directory:
      return "dir";
    case FileType::Symlink:
      return "link";
    case FileType::Other:
      return "other";
  }
  // Reached only by a value outside the enumerators above, as each of those returns from the
  // switch.
  return "?";
}

// Records a walk as lines: "<rel> <kind>", "<rel> error: <message>" and
// "leave <rel>". Each entry below the top is also checked to be reachable
// through its `dirFd` and `name` as the kind it was reported as.
struct WalkRecorder {
  std::vector<std::string> lines;
  std::vector<std::string> skipDirs;  // rels answered with SkipDir
  bool stopOnError = false;

  // Both callbacks capture this, so the recorder must outlive the walk and stay where it is; the
  // lines are read from it afterwards.
  TreeVisitor visitor() {
    TreeVisitor v;
    v.visit = [this](const TreeEntry& e, const Error* err) -> Result<TreeStep> {
      // An entry that comes with an error is recorded and answered here, before the lookup below,
      // which could fail for the same reason.
      if (err != nullptr) {
        lines.push_back(e.rel + " error: " + err->message);
        if (stopOnError) return fail(*err);
        return TreeStep::Continue;
      }
      lines.push_back(e.rel + " " + kindName(e.type));
      // The top returns early, so nothing is asserted about its dirFd and name.
      if (e.rel == ".") return TreeStep::Continue;
      struct stat st {};
      // Without AT_SYMLINK_NOFOLLOW a link would be looked up as its target, and the comparison of
      // kinds below would fail for it.
      EXPECT_EQ(::fstatat(e.dirFd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0) << e.path;
      const bool sameKind = (e.type == FileType::Directory && S_ISDIR(st.st_mode)) ||
                            (e.type == FileType::Regular && S_ISREG(st.st_mode)) ||
                            (e.type == FileType::Symlink && S_ISLNK(st.st_mode)) ||
                            (e.type == FileType::Other && !S_ISDIR(st.st_mode) &&
                             !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode));
      EXPECT_TRUE(sameKind) << e.path;
      // The entry is already recorded by now, so a skipped directory still shows its own line.
      for (const auto& s : skipDirs) {
        if (s == e.rel) return TreeStep::SkipDir;
      }
      return TreeStep::Continue;
    };
    v.leave = [this](const TreeEntry& e) -> Status {
      lines.push_back("leave " + e.rel);
      return {};
    };
    return v;
  }
};

// Names are sorted within each directory by byte, so "B" comes before "a". The contents of "a"
// come before "a.txt", although sorting whole paths would put "a.txt" ahead of "a/b.txt", since
// "." is below "/". The link to the outside directory is one line, and the file behind it must not
// appear.
TEST(TreeWalkTest, VisitsInLexicalOrderWithKindsAndNeverFollowsLinks) {
  TempDir tmp;
  tmp.write("t/a/b.txt", "b");
  tmp.write("t/a.txt", "a");
  tmp.write("t/B", "upper case sorts first");
  tmp.mkdir("t/e");
  tmp.write("outside/secret", "s");
  tmp.symlink(tmp / "outside", "t/dirlink");
  tmp.symlink("a.txt", "t/filelink");
  ASSERT_EQ(::mkfifo((tmp / "t/fifo").c_str(), 0644), 0);

  WalkRecorder r;
  ASSERT_TRUE(walkFileTree(tmp / "t", r.visitor()).has_value());
  EXPECT_EQ(r.lines,
            (std::vector<std::string>{". dir", "B file", "a dir", "a/b.txt file", "leave a",
                                      "a.txt file", "dirlink link", "e dir", "leave e",
                                      "fifo other", "filelink link", "leave ."}));
}

TEST(TreeWalkTest, PathsJoinTheRootAsGiven) {
  TempDir tmp;
  tmp.write("t/d/f", "x");
  std::vector<std::string> paths;
  TreeVisitor v;
  v.visit = [&](const TreeEntry& e, const Error*) -> Result<TreeStep> {
    paths.push_back(e.path);
    return TreeStep::Continue;
  };
  // The top entry keeps the root exactly as spelled, with its doubled and trailing slash, while
  // the entries below get neither. The visitor sets no leave callback, so the walk has to do
  // without one.
  ASSERT_TRUE(walkFileTree(tmp.path() + "//t/", v).has_value());
  EXPECT_EQ(paths, (std::vector<std::string>{tmp.path() + "//t/", tmp / "t/d", tmp / "t/d/f"}));
}

TEST(TreeWalkTest, SkipDirLeavesOutContentsAndItsLeave) {
  TempDir tmp;
  tmp.write("t/skip/inner/f", "x");
  tmp.write("t/keep/f", "y");
  tmp.write("t/zfile", "z");
  WalkRecorder r;
  r.skipDirs = {"skip", "zfile"};  // SkipDir on a file is only Continue
  ASSERT_TRUE(walkFileTree(tmp / "t", r.visitor()).has_value());
  EXPECT_EQ(r.lines, (std::vector<std::string>{". dir", "keep dir", "keep/f file", "leave keep",
                                               "skip dir", "zfile file", "leave ."}));
}

// A root that cannot be examined is handed to the visitor as an error on "."; as the visitor
// continues, the walk itself still succeeds. The message shows that followRoot selects stat over
// lstat. A root that is a file or an unfollowed link gives one entry and no leave.
TEST(TreeWalkTest, RootKinds) {
  TempDir tmp;
  tmp.write("real/f", "x");
  tmp.symlink(tmp / "real", "link");
  tmp.write("file", "x");

  struct Case {
    std::string root;
    bool followRoot;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {tmp / "missing",
       false,
       {". error: lstat " + (tmp / "missing") + ": no such file or directory"}},
      {tmp / "missing",
       true,
       {". error: stat " + (tmp / "missing") + ": no such file or directory"}},
      {tmp / "file", false, {". file"}},
      {tmp / "link", false, {". link"}},
      {tmp / "link", true, {". dir", "f file", "leave ."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root + (c.followRoot ? " followed" : ""));
    WalkRecorder r;
    ASSERT_TRUE(walkFileTree(c.root, r.visitor(), {.followRoot = c.followRoot}).has_value());
    EXPECT_EQ(r.lines, c.want);
  }
}

TEST(TreeWalkTest, UnreadableDirectoryIsReportedAgainAndTheCallerDecides) {
  TempDir tmp;
  tmp.write("t/a/f", "x");
  tmp.write("t/b/f", "x");
  tmp.write("t/c", "x");
  // Mode 0 does not stop a privileged user from opening the directory, which is why the walk below
  // runs through runUnprivileged.
  ASSERT_EQ(::chmod((tmp / "t/b").c_str(), 0), 0);
  const std::string bPath = tmp / "t/b";

  // Carried on, the walk reports the directory twice and goes on with its
  // siblings; stopped, the walk ends with the visitor's error.
  const std::string lines = ostrivel::testing::runUnprivileged(tmp.path(), [&] {
    std::string out;
    // Both runs go into one string, the value handed back by runUnprivileged. After Continue, "b"
    // still gets its leave; after a failure neither "b" nor the top is left, and the walk returns
    // the visitor's error unchanged.
    for (const bool stop : {false, true}) {
      WalkRecorder r;
      r.stopOnError = stop;
      const Status s = walkFileTree(tmp / "t", r.visitor());
      for (const auto& l : r.lines) out += l + "\n";
      out += s.has_value() ? "=> ok\n" : "=> " + s.error().message + "\n";
    }
    return out;
  });
  ::chmod(bPath.c_str(), 0755);
  const std::string denied = "open " + bPath + ": permission denied";
  EXPECT_EQ(lines, ". dir\na dir\na/f file\nleave a\nb dir\nb error: " + denied +
                       "\nleave b\nc file\nleave .\n=> ok\n"
                       ". dir\na dir\na/f file\nleave a\nb dir\nb error: " +
                       denied + "\n=> " + denied + "\n");
}

}  // namespace
}  // namespace ostrivel::base
