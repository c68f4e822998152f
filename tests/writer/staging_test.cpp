// Where a write keeps a file before it takes its place: a new file has no
// name until it is linked in whole; a file that replaces another is made in
// the staging directory and renamed across directories into place, unless
// anything unsafe stands at the staging path or the target lies on another
// file system, which sends it beside its target instead.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/tempdir.hpp"
#include "support/tree.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::writer {
namespace {

namespace fs = std::filesystem;
using testing::describeTree;
using testing::modeOf;
using testing::TempDir;

WriteOptions policy(WritePolicy p) {
  WriteOptions o;
  o.Policy = p;
  return o;
}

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
    TargetRoot t(dir / "fresh", policy(WritePolicy::Overwrite));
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
    TargetRoot t(dir / "home", policy(WritePolicy::Overwrite));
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
      TargetRoot t(dir / "root", policy(WritePolicy::Overwrite));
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
    TargetRoot t(dir / "root", policy(WritePolicy::Overwrite));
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
    TargetRoot t(other / "root", policy(WritePolicy::Overwrite));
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
    TargetRoot outer(dir / "root", policy(WritePolicy::Overwrite));
    ASSERT_TRUE(writeFileWithPolicy(outer, "a.md", "a").has_value());
    {
      TargetRoot inner(dir / "root", policy(WritePolicy::Overwrite));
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
      TargetRoot t(dir / "root", policy(p));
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

}  // namespace
}  // namespace ostrivel::writer
