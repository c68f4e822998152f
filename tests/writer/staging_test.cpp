// Where a write keeps a file before it takes its place: a new file has no
// name until it is linked in whole; a file that replaces another is made in
// the staging directory and renamed across directories into place, unless
// anything unsafe stands at the staging path or the target lies on another
// file system, which sends it beside its target instead. A write that stages
// its new directories fills them in the staging directory and moves each
// into place whole at its end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/tempdir.hpp"
#include "support/tree.hpp"
#include "support/unprivileged.hpp"
#include "support/write_options.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::writer {
namespace {

namespace fs = std::filesystem;
using testing::describeTree;
using testing::modeOf;
using testing::TempDir;
using testing::withPolicy;

// The writer's temporary files below `dir`, relative to it.
std::vector<std::string> tempsBelow(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (isStaleTempName(it->path().filename().string())) {
      out.push_back(fs::path(it->path()).parent_path().lexically_relative(dir).string());
    }
  }
  return out;
}

// Writes `rel` with `content` through a producer and gives the directories,
// relative to the root, that held a temporary file while it ran.
std::vector<std::string> streamAndWatch(TargetRoot& t, const std::string& rel,
                                        const std::string& content) {
  std::vector<std::string> seen;
  auto r = writeStreamWithPolicy(t, rel, [&](base::TextSink& sink) -> Status {
    sink.buffer() += content;
    seen = tempsBelow(t.root());
    return {};
  });
  EXPECT_TRUE(r.has_value()) << rel << ": " << r.error().message;
  return seen;
}

TEST(Staging, NewFilesHaveNoNameAndReplacementsAreStagedInOnePlace) {
  TempDir dir;
  {
    TargetRoot t(dir / "fresh", withPolicy(WritePolicy::Overwrite));
    EXPECT_EQ(streamAndWatch(t, "deep/er/AGENTS.md", "a"), std::vector<std::string>{});
    ASSERT_TRUE(writeFileWithPolicy(t, "deep/er/x.md", "x").has_value());
    // A file written twice replaces the first, by way of a temporary name
    // beside it once whole.
    EXPECT_EQ(streamAndWatch(t, "deep/er/AGENTS.md", "again"), std::vector<std::string>{});
  }
  // A write into a fresh root leaves only its files.
  EXPECT_EQ(describeTree(dir / "fresh"),
            (testing::Tree{{"deep/", "dir 0755"},
                           {"deep/er/", "dir 0755"},
                           {"deep/er/AGENTS.md", "file 0644 again"},
                           {"deep/er/x.md", "file 0644 x"}}));

  // A file replaced is staged; a root with snapshots keeps its .kestrove,
  // and the staging directory, made private, goes at the end.
  dir.write("home/.kestrove/rollback/s/CLAUDE.md", "old");
  dir.write("home/CLAUDE.md", "old");
  dir.write("home/sub/AGENTS.md", "old");
  const testing::Tree before = describeTree(dir / "home");
  {
    TargetRoot t(dir / "home", withPolicy(WritePolicy::Overwrite));
    EXPECT_EQ(streamAndWatch(t, "CLAUDE.md", "new"),
              std::vector<std::string>{std::string(kStagingDir)});
    EXPECT_EQ(modeOf(dir / "home/.kestrove/tmp"), 0700u);
    EXPECT_EQ(streamAndWatch(t, "sub/AGENTS.md", "new"),
              std::vector<std::string>{std::string(kStagingDir)});
  }
  testing::Tree want = before;
  want["CLAUDE.md"] = "file 0644 new";
  want["sub/AGENTS.md"] = "file 0644 new";
  EXPECT_EQ(describeTree(dir / "home"), want);
}

// Whatever stands at the staging path that is not a directory of ours,
// writable by us alone, is left as it is and never written through: the
// temporary files go beside their targets.
TEST(Staging, AnythingUnsafeAtItsPathSendsTemporaryFilesBesideTheTarget) {
  struct Case {
    std::string name;
    std::function<void(TempDir&)> plant;
  };
  const std::vector<Case> cases = {
      {"kestrove link", [](TempDir& d) { d.symlink(d / "outside", "root/.kestrove"); }},
      {"staging link", [](TempDir& d) { d.symlink(d / "outside", "root/.kestrove/tmp"); }},
      {"kestrove file", [](TempDir& d) { d.write("root/.kestrove", "mine"); }},
      {"staging file", [](TempDir& d) { d.write("root/.kestrove/tmp", "mine"); }},
      {"staging writable by all",
       [](TempDir& d) {
         d.mkdir("root/.kestrove/tmp");
         ::chmod((d / "root/.kestrove/tmp").c_str(), 0777);
       }},
      {"staging of another user",
       [](TempDir& d) {
         d.mkdir("root/.kestrove/tmp");
         if (::geteuid() == 0) {
           EXPECT_EQ(::chown((d / "root/.kestrove/tmp").c_str(), 65534, 65534), 0);
         }
       }},
  };
  for (const Case& c : cases) {
    if (c.name == "staging of another user" && ::geteuid() != 0) continue;
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.mkdir("outside");
    dir.write("root/sub/AGENTS.md", "old");
    dir.write("root/top.md", "old");
    c.plant(dir);
    const testing::Tree before = describeTree(dir.path());
    {
      TargetRoot t(dir / "root", withPolicy(WritePolicy::Overwrite));
      EXPECT_EQ(streamAndWatch(t, "sub/AGENTS.md", "body"), std::vector<std::string>{"sub"});
      EXPECT_EQ(streamAndWatch(t, "top.md", "top"), std::vector<std::string>{"."});
      EXPECT_EQ(streamAndWatch(t, "sub/new.md", "new"), std::vector<std::string>{});
    }
    testing::Tree want = before;
    want["root/sub/AGENTS.md"] = "file 0644 body";
    want["root/sub/new.md"] = "file 0644 new";
    want["root/top.md"] = "file 0644 top";
    EXPECT_EQ(describeTree(dir.path()), want);
  }
}

// A tmpfs mounted at `path` for the life of the object, when the test may
// mount (as root in most containers); `ok` tells. Declared after the
// temporary directory, so it is gone before the directory is removed.
class Mount {
 public:
  explicit Mount(const std::string& path, const std::string& options = "size=16m")
      : path_(path) {
    fs::create_directories(path);
    ok_ = ::mount("none", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~Mount() {
    if (ok_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

// A directory below the root on another file system cannot take a file
// renamed from the staging directory: the finished file is moved beside its
// target, whole, with the bits it should have, and later ones in that
// directory are made there; a staging directory on another file system than
// the root is not used at all.
TEST(Staging, AnotherFileSystemBelowTheRoot) {
  TempDir dir;
  dir.write("root/mnt/keep", "");  // hidden under the mount
  Mount mnt(dir / "root/mnt");
  if (!mnt.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
  dir.write("root/mnt/old.md", "old", 0600);
  dir.write("root/mnt/AGENTS.md", "old");
  dir.write("root/mnt/config.toml", "x = 0\n", 0600);
  dir.write("root/AGENTS.md", "old");
  {
    TargetRoot t(dir / "root", withPolicy(WritePolicy::Overwrite));
    ASSERT_TRUE(writeFileWithPolicy(t, "mnt/old.md", "new").has_value());
    ASSERT_TRUE(writeFileWithPolicy(t, "mnt/sub/run.sh", "#!/bin/sh\n", kExecMode).has_value());
    EXPECT_EQ(streamAndWatch(t, "mnt/AGENTS.md", "streamed"), std::vector<std::string>{"mnt"});
    EXPECT_EQ(streamAndWatch(t, "AGENTS.md", "top"),
              std::vector<std::string>{std::string(kStagingDir)});
    ASSERT_TRUE(replaceFile(t, "mnt/config.toml", "x = 1\n").has_value());
  }
  EXPECT_EQ(dir.read("root/mnt/old.md"), "new");
  EXPECT_EQ(modeOf(dir / "root/mnt/old.md"), 0600u);
  EXPECT_EQ(dir.read("root/mnt/sub/run.sh"), "#!/bin/sh\n");
  EXPECT_EQ(modeOf(dir / "root/mnt/sub/run.sh"), 0755u);
  EXPECT_EQ(dir.read("root/mnt/AGENTS.md"), "streamed");
  EXPECT_EQ(dir.read("root/mnt/config.toml"), "x = 1\n");
  EXPECT_EQ(modeOf(dir / "root/mnt/config.toml"), 0600u);
  EXPECT_EQ(dir.read("root/AGENTS.md"), "top");
  EXPECT_EQ(tempsBelow(dir / "root"), std::vector<std::string>{});
  EXPECT_FALSE(dir.exists("root/.kestrove"));

  TempDir other;
  other.mkdir("root/.kestrove");
  other.write("root/a/AGENTS.md", "old");
  // Private to us, so only the file system tells it apart.
  Mount staging(other / "root/.kestrove", "size=16m,mode=0700");
  ASSERT_TRUE(staging.ok());
  {
    TargetRoot t(other / "root", withPolicy(WritePolicy::Overwrite));
    EXPECT_EQ(streamAndWatch(t, "a/AGENTS.md", "a"), std::vector<std::string>{"a"});
  }
  EXPECT_EQ(other.read("root/a/AGENTS.md"), "a");
  EXPECT_EQ(describeTree(other / "root/.kestrove"), testing::Tree{});
}

// Two writes into one root in one process: the one that ends first removes
// the staging directory; the other makes it again.
TEST(Staging, AWriteThatEndsFirstDoesNotStopAnother) {
  TempDir dir;
  for (const std::string name : {"a.md", "b.md", "c.md"}) dir.write("root/" + name, "old");
  {
    TargetRoot outer(dir / "root", withPolicy(WritePolicy::Overwrite));
    ASSERT_TRUE(writeFileWithPolicy(outer, "a.md", "a").has_value());
    {
      TargetRoot inner(dir / "root", withPolicy(WritePolicy::Overwrite));
      ASSERT_TRUE(writeFileWithPolicy(inner, "b.md", "b").has_value());
    }
    EXPECT_FALSE(dir.exists("root/" + std::string(kStagingDir)));
    ASSERT_TRUE(writeFileWithPolicy(outer, "c.md", "c").has_value());
  }
  EXPECT_EQ(describeTree(dir / "root"), (testing::Tree{{"a.md", "file 0644 a"},
                                                       {"b.md", "file 0644 b"},
                                                       {"c.md", "file 0644 c"}}));
}

// Directories this write made are created before they are opened and their
// files written without a look first; that must hold up when the cache of
// open directories has been emptied and when a file is written twice.
TEST(Staging, DirectoriesTheWriteMadeAreRevisitedSafely) {
  for (WritePolicy p : {WritePolicy::Merge, WritePolicy::Overwrite}) {
    SCOPED_TRACE(std::string(String(p)));
    TempDir dir;
    {
      TargetRoot t(dir / "root", withPolicy(p));
      for (int i = 0; i < 150; ++i) {
        const std::string d = "d" + std::to_string(i) + "/sub/";
        ASSERT_TRUE(writeFileWithPolicy(t, d + "run.sh", "first", kExecMode).has_value());
      }
      ASSERT_TRUE(t.makeDirs("d0/sub/more").has_value());
      ASSERT_TRUE(writeFileWithPolicy(t, "d0/sub/more/x.md", "x").has_value());
      // The second write of a path: kept under merge; under overwrite it
      // replaces the first, whose bits it keeps, as for any existing file.
      EXPECT_EQ(writeFileWithPolicy(t, "d0/sub/run.sh", "second").value_or(false),
                p == WritePolicy::Merge);
      EXPECT_EQ(writeFileWithPolicy(t, "d149/sub/run.sh", "second").value_or(false),
                p == WritePolicy::Merge);
      // A directory where the file goes fails under overwrite.
      ASSERT_TRUE(t.makeDirs("d1/sub/dir.md").has_value());
      auto onDir = writeFileWithPolicy(t, "d1/sub/dir.md", "x");
      if (p == WritePolicy::Merge) {
        EXPECT_TRUE(onDir.value_or(false));
      } else {
        ASSERT_FALSE(onDir.has_value());
        EXPECT_EQ(onDir.error().message, "open " + dir.path() + "/root/d1/sub/dir.md: is a directory");
      }
    }
    const std::string want = p == WritePolicy::Merge ? "first" : "second";
    EXPECT_EQ(dir.read("root/d0/sub/run.sh"), want);
    EXPECT_EQ(dir.read("root/d149/sub/run.sh"), want);
    EXPECT_EQ(dir.read("root/d75/sub/run.sh"), "first");
    EXPECT_EQ(modeOf(dir / "root/d0/sub/run.sh"), 0755u);
    EXPECT_EQ(dir.read("root/d0/sub/more/x.md"), "x");
    EXPECT_EQ(tempsBelow(dir / "root"), std::vector<std::string>{});
    EXPECT_FALSE(dir.exists("root/.kestrove"));
  }
}

// The entries of the staging directory below `root`, relative to it; none
// when it is not there.
std::vector<std::string> stagedBelow(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root + "/" + std::string(kStagingDir), ec)) {
    out.push_back(e.path().filename().string());
  }
  return out;
}

// A pid that is no running process: a child that has been reaped.
pid_t finishedPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// New directories are reserved empty at their place and filled in the
// staging directory, without a temporary file per file; `finish` moves them
// in whole. Files in directories that were there, and in the root, take the
// usual way. Written twice, failed and revisited files behave as in any
// other directory.
TEST(StagedDirectories, AppearWholeWhenTheWriteFinishes) {
  for (WritePolicy p : {WritePolicy::Merge, WritePolicy::Overwrite}) {
    SCOPED_TRACE(std::string(String(p)));
    TempDir dir;
    dir.write("root/old/keep.md", "kept");
    {
      TargetRoot t(dir / "root", withPolicy(p));
      t.stageNewDirectories();
      // The one temporary name is the staged directory's.
      EXPECT_EQ(streamAndWatch(t, "new/deep/a.md", "a"),
                std::vector<std::string>{std::string(kStagingDir)});
      ASSERT_TRUE(writeFileWithPolicy(t, "new/run.sh", "first", kExecMode).has_value());
      ASSERT_TRUE(writeFileWithPolicy(t, "old/sub/b.md", "b").has_value());
      ASSERT_TRUE(writeFileWithPolicy(t, "old/c.md", "c").has_value());
      ASSERT_TRUE(writeFileWithPolicy(t, "top.md", "top").has_value());
      ASSERT_TRUE(t.makeDirs("empty/layout").has_value());
      // More new directories than the cache of open ones holds, then the
      // first ones again.
      for (int i = 0; i < 150; ++i) {
        ASSERT_TRUE(
            writeFileWithPolicy(t, "many/d" + std::to_string(i) + "/f.md", "f").has_value());
      }
      ASSERT_TRUE(writeFileWithPolicy(t, "new/deep/later.md", "later").has_value());
      EXPECT_EQ(writeFileWithPolicy(t, "new/run.sh", "second").value_or(false),
                p == WritePolicy::Merge);
      // A write that fails leaves nothing under the name.
      auto failed = writeStreamWithPolicy(t, "new/failed.md", [](base::TextSink& sink) -> Status {
        sink.buffer() += std::string(2 << 20, 'h');
        TRY(sink.flushIfFull());
        return fail("producer stopped");
      });
      ASSERT_FALSE(failed.has_value());
      EXPECT_EQ(failed.error().message, "producer stopped");

      // Until the end only empty twins and what went the usual way show.
      EXPECT_EQ(describeTree(dir / "root", ".kestrove"),
                (testing::Tree{{"empty/", "dir 0755"},
                               {"many/", "dir 0755"},
                               {"new/", "dir 0755"},
                               {"old/", "dir 0755"},
                               {"old/c.md", "file 0644 c"},
                               {"old/keep.md", "file 0644 kept"},
                               {"old/sub/", "dir 0755"},
                               {"top.md", "file 0644 top"}}));
      EXPECT_EQ(stagedBelow(dir / "root").size(), 4u);  // new, old/sub, empty, many
      EXPECT_EQ(modeOf(dir / "root/.kestrove/tmp"), 0700u);
      ASSERT_TRUE(t.finish().has_value());
      EXPECT_EQ(stagedBelow(dir / "root"), std::vector<std::string>{});
      // Writes after the end take the usual way.
      ASSERT_TRUE(writeFileWithPolicy(t, "after/x.md", "x").has_value());
      EXPECT_EQ(dir.read("root/after/x.md"), "x");
    }
    const testing::Tree got = describeTree(dir / "root");
    EXPECT_EQ(got.at("new/run.sh"),
              p == WritePolicy::Merge ? "file 0755 first" : "file 0755 second");
    EXPECT_EQ(got.at("new/deep/a.md"), "file 0644 a");
    EXPECT_EQ(got.at("new/deep/later.md"), "file 0644 later");
    EXPECT_EQ(got.count("new/failed.md"), 0u);
    EXPECT_EQ(got.at("old/sub/b.md"), "file 0644 b");
    EXPECT_EQ(got.at("empty/layout/"), "dir 0755");
    EXPECT_EQ(got.at("many/d0/f.md"), "file 0644 f");
    EXPECT_EQ(got.at("many/d149/f.md"), "file 0644 f");
    EXPECT_EQ(got.size(), 16u + 150u * 2);
    EXPECT_EQ(tempsBelow(dir / "root"), std::vector<std::string>{});
    EXPECT_FALSE(dir.exists("root/.kestrove"));
  }
}

// Something put into a reserved directory while the write ran: the staged
// entries go in one by one, the policy deciding for each that is there, and
// a directory or link in the way is an error that stops nothing else.
TEST(StagedDirectories, WhatAppearedMeanwhileIsTreatedAsExisting) {
  for (WritePolicy p : {WritePolicy::Merge, WritePolicy::Overwrite}) {
    SCOPED_TRACE(std::string(String(p)));
    TempDir dir;
    dir.mkdir("outside");
    TargetRoot t(dir / "root", withPolicy(p));
    t.stageNewDirectories();
    for (const std::string rel : {"d/mine.md", "d/both.md", "d/sub/mine.md", "d/sub/both.md",
                                  "d/dir.md", "d/link.md", "d/linked/x.md", "d/file/x.md"}) {
      ASSERT_TRUE(writeFileWithPolicy(t, rel, "ours").has_value()) << rel;
    }
    dir.write("root/d/theirs.md", "theirs");
    dir.write("root/d/both.md", "theirs", 0600);
    dir.write("root/d/sub/both.md", "theirs");
    dir.mkdir("root/d/dir.md");
    dir.symlink(dir / "outside", "root/d/link.md");
    dir.symlink(dir / "outside", "root/d/linked");
    dir.write("root/d/file", "theirs");
    const Status done = t.finish();
    const bool overwrite = p == WritePolicy::Overwrite;
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message, overwrite
                                        ? "open " + dir.path() + "/root/d/dir.md: is a directory"
                                        : "mkdir " + dir.path() + "/root/d/file: not a directory");
    const testing::Tree got = describeTree(dir / "root", ".kestrove");
    EXPECT_EQ(got.at("d/mine.md"), "file 0644 ours");
    EXPECT_EQ(got.at("d/sub/mine.md"), "file 0644 ours");
    EXPECT_EQ(got.at("d/theirs.md"), "file 0644 theirs");
    EXPECT_EQ(got.at("d/both.md"), overwrite ? "file 0600 ours" : "file 0600 theirs");
    EXPECT_EQ(got.at("d/sub/both.md"), overwrite ? "file 0644 ours" : "file 0644 theirs");
    EXPECT_EQ(got.at("d/dir.md/"), "dir 0755");
    EXPECT_EQ(got.at("d/link.md"), "link");
    EXPECT_EQ(got.at("d/linked"), "link");
    EXPECT_EQ(got.at("d/file"), "file 0644 theirs");
    EXPECT_EQ(describeTree(dir / "outside"), testing::Tree{});
  }

  // A merge without a refusal leaves nothing of the twin behind.
  TempDir dir;
  {
    TargetRoot t(dir / "root", withPolicy(WritePolicy::Merge));
    t.stageNewDirectories();
    ASSERT_TRUE(writeFileWithPolicy(t, "d/sub/deeper/mine.md", "ours").has_value());
    dir.write("root/d/sub/deeper/theirs.md", "theirs");
    ASSERT_TRUE(t.finish().has_value());
  }
  EXPECT_EQ(describeTree(dir / "root"),
            (testing::Tree{{"d/", "dir 0755"},
                           {"d/sub/", "dir 0755"},
                           {"d/sub/deeper/", "dir 0755"},
                           {"d/sub/deeper/mine.md", "file 0644 ours"},
                           {"d/sub/deeper/theirs.md", "file 0644 theirs"}}));
}

// A file whose producer throws is never moved into place with the rest.
TEST(StagedDirectories, AThrowingProducerLeavesNoFile) {
  TempDir dir;
  {
    TargetRoot t(dir / "root", withPolicy(WritePolicy::Overwrite));
    t.stageNewDirectories();
    ASSERT_TRUE(writeFileWithPolicy(t, "d/whole.md", "whole").has_value());
    const auto openFds = [] {
      return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto before = openFds();
    EXPECT_THROW((void)writeStreamWithPolicy(t, "d/thrown.md",
                                             [](base::TextSink& sink) -> Status {
                                               sink.buffer() += std::string(2 << 20, 'h');
                                               TRY(sink.flushIfFull());
                                               throw std::runtime_error("producer threw");
                                             }),
                 std::runtime_error);
    EXPECT_EQ(openFds(), before);
    ASSERT_TRUE(t.finish().has_value());
  }
  EXPECT_EQ(describeTree(dir / "root"),
            (testing::Tree{{"d/", "dir 0755"}, {"d/whole.md", "file 0644 whole"}}));
}

// More staged directories below existing ones than a process may open at
// once: finish opens their parents a bounded number at a time.
TEST(StagedDirectories, ManyParentsWithinTheDescriptorLimit) {
  TempDir dir;
  constexpr int kParents = 400;
  for (int i = 0; i < kParents; ++i) dir.mkdir("root/p" + std::to_string(i));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  Status done;
  {
    TargetRoot t(dir / "root", withPolicy(WritePolicy::Overwrite));
    t.stageNewDirectories();
    for (int i = 0; i < kParents && done; ++i) {
      auto w = writeFileWithPolicy(t, "p" + std::to_string(i) + "/new/x.md", "x");
      if (!w) done = fail(w.error());
    }
    if (done) done = t.finish();
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  for (int i = 0; i < kParents; ++i) {
    EXPECT_EQ(dir.read("root/p" + std::to_string(i) + "/new/x.md"), "x") << i;
  }
  EXPECT_FALSE(dir.exists("root/.kestrove"));
}

// What a killed run staged is removed, links in it never followed, by the
// next write that opens the staging directory; a running process keeps its
// own. A dry run and a `.kestrove` directory stage nothing.
TEST(StagedDirectories, KilledRunsAreClearedAndDryRunsStageNothing) {
  TempDir dir;
  dir.write("outside/precious", "p");
  const std::string staging = "root/" + std::string(kStagingDir) + "/";
  const std::string stale = ".kestrove-tmp-" + std::to_string(finishedPid()) + "-3";
  dir.write(staging + stale + "/memories/half.md", "ha");
  dir.symlink(dir / "outside", staging + stale + "/link");
  dir.symlink(dir / "outside/precious", staging + stale + "/deep/er/file-link");
  const std::string running = ".kestrove-tmp-1-0";  // init keeps running
  dir.write(staging + running + "/x.md", "x");
  ::chmod((dir / "root/.kestrove").c_str(), 0700);
  ::chmod((dir / "root/.kestrove/tmp").c_str(), 0700);
  {
    TargetRoot t(dir / "root", withPolicy(WritePolicy::Overwrite));
    t.stageNewDirectories();
    ASSERT_TRUE(writeFileWithPolicy(t, "new/a.md", "a").has_value());
    ASSERT_TRUE(writeFileWithPolicy(t, ".kestrove/notes/n.md", "n").has_value());
    std::vector<std::string> left = stagedBelow(dir / "root");
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 2u);  // the running one's and the new directory's
    EXPECT_EQ(left[0], running);
    ASSERT_TRUE(t.finish().has_value());
  }
  EXPECT_EQ(stagedBelow(dir / "root"), std::vector<std::string>{running});
  EXPECT_EQ(dir.read("root/new/a.md"), "a");
  EXPECT_EQ(dir.read("root/.kestrove/notes/n.md"), "n");
  EXPECT_EQ(describeTree(dir / "outside"), (testing::Tree{{"precious", "file 0644 p"}}));

  TempDir dry;
  std::vector<DryRunEntry> entries;
  WriteOptions o;
  o.DryRun = true;
  o.DryRunEntries = &entries;
  {
    TargetRoot t(dry / "root", o);
    t.stageNewDirectories();
    EXPECT_EQ(writeFileWithPolicy(t, "new/a.md", "a").value_or(true), false);
    ASSERT_TRUE(t.finish().has_value());
  }
  EXPECT_FALSE(dry.exists("root"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Path, dry.path() + "/root/new/a.md");
}

// A write that stops at an error still moves what it staged into place
// when it goes, as the files of a write without staging stay where written.
TEST(StagedDirectories, AWriteThatStopsEarlyKeepsWhatItWrote) {
  TempDir dir;
  {
    TargetRoot t(dir / "root", withPolicy(WritePolicy::Overwrite));
    t.stageNewDirectories();
    ASSERT_TRUE(writeFileWithPolicy(t, "skills/a/SKILL.md", "a").has_value());
  }
  EXPECT_EQ(describeTree(dir / "root"), (testing::Tree{{"skills/", "dir 0755"},
                                                       {"skills/a/", "dir 0755"},
                                                       {"skills/a/SKILL.md", "file 0644 a"}}));
}

// A new directory whose parent lies on another file system than the staging
// directory cannot be moved there: it is made and filled as usual.
TEST(StagedDirectories, NotAcrossFileSystemsOrMounts) {
  TempDir dir;
  Mount mnt(dir / "root/mnt");
  if (!mnt.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
  // A bind mount of the root's own file system: the same device, another
  // mount.
  dir.mkdir("elsewhere");
  dir.mkdir("root/bind");
  ASSERT_EQ(
      ::mount((dir / "elsewhere").c_str(), (dir / "root/bind").c_str(), nullptr, MS_BIND, nullptr),
      0);
  struct Unbind {
    std::string path;
    ~Unbind() { ::umount2(path.c_str(), MNT_DETACH); }
  } unbind{dir / "root/bind"};
  TargetRoot t(dir / "root", withPolicy(WritePolicy::Overwrite));
  t.stageNewDirectories();
  ASSERT_TRUE(writeFileWithPolicy(t, "mnt/new/x.md", "x").has_value());
  ASSERT_TRUE(writeFileWithPolicy(t, "bind/new/z.md", "z").has_value());
  ASSERT_TRUE(writeFileWithPolicy(t, "here/y.md", "y").has_value());
  EXPECT_EQ(dir.read("root/mnt/new/x.md"), "x");
  EXPECT_EQ(dir.read("root/bind/new/z.md"), "z");
  EXPECT_FALSE(dir.exists("root/here/y.md"));
  ASSERT_TRUE(t.finish().has_value());
  EXPECT_EQ(dir.read("root/here/y.md"), "y");
  EXPECT_EQ(dir.read("elsewhere/new/z.md"), "z");
}

// Below a set-group-ID directory a new directory takes its group and the
// bit, as a plain mkdir there gives it.
TEST(StagedDirectories, WhatTheParentPassesOnIsKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to give a directory another group";
  TempDir dir;
  dir.mkdir("root/shared");
  ASSERT_EQ(::chown((dir / "root/shared").c_str(), 0, 65534), 0);
  ASSERT_EQ(::chmod((dir / "root/shared").c_str(), 02775), 0);
  {
    TargetRoot t(dir / "root", withPolicy(WritePolicy::Overwrite));
    t.stageNewDirectories();
    ASSERT_TRUE(writeFileWithPolicy(t, "shared/new/x.md", "x").has_value());
    ASSERT_TRUE(t.finish().has_value());
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir / "root/shared/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_NE(st.st_mode & S_ISGID, 0u);
  ASSERT_EQ(::stat((dir / "root/shared/new/x.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 65534u);
}

// A parent that takes new entries but lets none be replaced (append-only)
// would refuse the rename at the end: its new directories are made as
// usual.
TEST(StagedDirectories, AParentThatRefusesTheRenameIsFoundFirst) {
  TempDir dir;
  dir.mkdir("root/logs");
  const int logs = ::open((dir / "root/logs").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(logs, 0);
  int flags = 0;
  if (::ioctl(logs, FS_IOC_GETFLAGS, &flags) != 0) {
    ::close(logs);
    GTEST_SKIP() << "no inode flags here";
  }
  const int appendOnly = flags | FS_APPEND_FL;
  if (::ioctl(logs, FS_IOC_SETFLAGS, &appendOnly) != 0) {
    ::close(logs);
    GTEST_SKIP() << "cannot make a directory append-only here";
  }
  struct Clear {
    int fd;
    int flags;
    ~Clear() {
      (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      ::close(fd);
    }
  } clear{logs, flags};
  {
    TargetRoot t(dir / "root", withPolicy(WritePolicy::Overwrite));
    t.stageNewDirectories();
    ASSERT_TRUE(writeFileWithPolicy(t, "logs/new/x.md", "x").has_value());
    ASSERT_TRUE(writeFileWithPolicy(t, "other/y.md", "y").has_value());
    EXPECT_EQ(dir.read("root/logs/new/x.md"), "x");
    ASSERT_TRUE(t.finish().has_value());
  }
  EXPECT_EQ(dir.read("root/other/y.md"), "y");
  EXPECT_FALSE(dir.exists("root/.kestrove"));
}

// As an ordinary user: a new directory below a read-only one fails as a
// plain mkdir there does and leaves nothing staged, while the others are
// staged and moved in; a read-only root, which cannot take the staging
// directory, gets its files the usual way.
TEST(StagedDirectories, AsAnOrdinaryUserReadOnlyDirectoriesRefuseAsBefore) {
  TempDir dir;
  dir.mkdir("tree/root/ro");
  dir.mkdir("tree/locked/ok");
  ::chmod(dir.path().c_str(), 0755);  // for the user to reach the tree
  const std::string out = testing::runUnprivileged(dir / "tree", [&]() -> std::string {
    ::chmod((dir / "tree/root/ro").c_str(), 0555);
    std::string seen;
    {
      TargetRoot t(dir / "tree/root", withPolicy(WritePolicy::Overwrite));
      t.stageNewDirectories();
      auto refused = writeFileWithPolicy(t, "ro/new/x.md", "x");
      seen += refused ? "written" : refused.error().message;
      seen += "|";
      seen += writeFileWithPolicy(t, "ok/y.md", "y") ? "y" : "no y";
      seen += t.finish() ? "|finished" : "|not finished";
    }
    seen += "|" + dir.read("tree/root/ok/y.md");
    seen +=
        dir.exists("tree/root/ro/new") || dir.exists("tree/root/.kestrove") ? "|left" : "|clean";
    ::chmod((dir / "tree/locked").c_str(), 0555);
    {
      TargetRoot t(dir / "tree/locked", withPolicy(WritePolicy::Overwrite));
      t.stageNewDirectories();
      seen += writeFileWithPolicy(t, "ok/z.md", "z") ? "|z" : "|no z";
      seen += t.finish() ? "|finished" : "|not finished";
    }
    seen += "|" + dir.read("tree/locked/ok/z.md");
    ::chmod((dir / "tree/root/ro").c_str(), 0755);
    ::chmod((dir / "tree/locked").c_str(), 0755);
    return seen;
  });
  EXPECT_EQ(out, "mkdir " + dir.path() + "/tree/root/ro/new: permission denied" +
                     "|y|finished|y|clean|z|finished|z");
}

}  // namespace
}  // namespace ostrivel::writer
