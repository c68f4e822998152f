// The rollback plan, the restore, and the `rollback` command end to end.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "rollback/plan.hpp"
#include "rollback/snapshot.hpp"
#include "support/process.hpp"
#include "support/shell.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"
#include "support/unprivileged.hpp"

namespace ostrivel::cli {
namespace {

namespace fs = std::filesystem;
using ostrivel::testing::runOstrivel;
using ostrivel::testing::startProcess;
using ostrivel::testing::RunResult;
using ostrivel::testing::runUnprivileged;
using ostrivel::testing::shell;
using ostrivel::testing::shellQuote;
using ostrivel::testing::TempDir;
using rollback::encodeRollbackPlan;
using rollback::planRollback;
using rollback::restoreSnapshot;
using rollback::RollbackChange;
using rollback::RollbackPlan;
using rollback::snapshotRoot;
using rollback::snapshotRootLinked;

// Every entry below `dir` outside .kestrove.
ostrivel::testing::Tree describeOutsideKestrove(const std::string& dir) {
  // Snapshots are kept under the root's own .kestrove/rollback, so a run that takes one would make
  // a plain before-and-after comparison differ. Leaving .kestrove out keeps the comparison to the
  // user's files.
  return ostrivel::testing::describeTree(dir, ".kestrove");
}

// Flattens each change to "action kind path" in plan order, so comparing the result with a vector
// checks the order of the steps as well as their content.
std::vector<std::string> changeLines(const RollbackPlan& plan) {
  std::vector<std::string> out;
  for (const RollbackChange& c : plan.Changes)
    out.push_back(c.Action + " " + c.Kind + " " + c.Path);
  return out;
}

// Gives the directory `snap` the completion mark of a finished snapshot.
void markComplete(const TempDir& dir, const std::string& snap) {
  // The content has to be these exact bytes: RefusesASnapshotWithoutItsCompletionMark shows that a
  // shorter or longer mark makes the snapshot unusable.
  dir.write(snap + "/.kestrove/snapshot-complete", "complete\n", 0600);
}

// A root and a snapshot beside it (not inside), both from the same files.
struct RootAndSnapshot {
  // Creates snap with nothing but its mark in it, so a test begins with an empty but usable
  // snapshot. The root is not created here, which lets a test put something else in its place,
  // such as a symbolic link.
  RootAndSnapshot() { markComplete(dir, "snap"); }
  // Must stay the first member: root and snap are initialised from it, and members are initialised
  // in the order they are declared.
  TempDir dir;
  std::string root = dir / "root";
  std::string snap = dir / "snap";
  void both(const std::string& rel, const std::string& content) const {
    dir.write("root/" + rel, content);
    dir.write("snap/" + rel, content);
  }
};

// Lays one example of each kind of difference, then checks the whole list at once, because a
// restore that works through the list depends on its order: a directory can only be removed once
// its contents are gone, and has to exist before files go into it.
TEST(RollbackPlan, ListsRemovalsDeepestFirstThenSnapshotPathsInOrder) {
  RootAndSnapshot p;
  p.both("same.txt", "s");
  p.both("keep/inner.txt", "k");
  p.dir.write("root/changed.txt", "new");
  p.dir.write("snap/changed.txt", "old");
  // Added after the snapshot: a file, a directory with files, and plugins
  // beside the plugin cache, which a restore keeps.
  p.dir.write("root/added.txt", "a");
  p.dir.write("root/newdir/a.txt", "a");
  p.dir.write("root/newdir/deep/b.txt", "b");
  // The plugins directory has no counterpart in the snapshot, yet the expected plan removes only
  // plugins/extra.txt and not plugins itself, which still holds the excluded cache.
  p.dir.write("root/plugins/cache/x/y.json", "{}");
  p.dir.write("root/plugins/extra.txt", "e");
  // Neither this file nor the one in .tmp has a counterpart in the snapshot, so both would show up
  // as removals if the exclusion failed.
  p.dir.write("root/.kestrove/rollback/old/f", "ignored");
  p.dir.write("root/.tmp/t", "ignored");
  // Deleted from the root after the snapshot.
  p.dir.write("snap/gone.txt", "g");
  p.dir.write("snap/gonedir/z.txt", "z");
  p.dir.mkdir("snap/gonedir/empty");

  auto plan = planRollback(p.root, p.snap);
  ASSERT_TRUE(plan) << plan.error().message;
  // Removals go by depth, then by name: newdir/deep/b.txt at depth three, then the entries at
  // depth two, then added.txt and newdir. After them come the snapshot's paths in name order, each
  // directory ahead of its contents. The directory keep exists on both sides and so gets no entry,
  // although the file inside it does.
  EXPECT_EQ(changeLines(*plan), (std::vector<std::string>{
                                    "remove file newdir/deep/b.txt",
                                    "remove file newdir/a.txt",
                                    "remove directory newdir/deep",
                                    "remove file plugins/extra.txt",
                                    "remove file added.txt",
                                    "remove directory newdir",
                                    "replace file changed.txt",
                                    "create file gone.txt",
                                    "create directory gonedir",
                                    "create directory gonedir/empty",
                                    "create file gonedir/z.txt",
                                    "unchanged file keep/inner.txt",
                                    "unchanged file same.txt",
                                }));
  // Directories count like files. The four creations are gone.txt, gonedir, gonedir/empty and
  // gonedir/z.txt; the six removals are four files plus newdir/deep and newdir.
  const std::map<std::string, std::int64_t> counts = {
      {"create", 4}, {"remove", 6}, {"replace", 1}, {"unchanged", 2}};
  EXPECT_EQ(plan->Counts, counts);
  EXPECT_EQ(plan->Root, p.root);
  EXPECT_EQ(plan->Snapshot, p.snap);
  EXPECT_EQ(describeOutsideKestrove(p.root).count("plugins/cache/x/y.json"), 1u)
      << "planning changes nothing";
}

// Pins the encoded plan byte for byte, including key order, so a change to the format shows up
// here. The directory d is on both sides and must add neither a change nor a count.
TEST(RollbackPlan, IdenticalTreesHaveNothingToDoAndEncodeExactly) {
  RootAndSnapshot p;
  p.both("a<&>.txt", "x");
  p.dir.mkdir("root/d");
  p.dir.mkdir("snap/d");
  auto plan = planRollback(p.root, p.snap);
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(encodeRollbackPlan(*plan),
            "{\"complete\":true,\"counts\":{\"create\":0,\"remove\":0,\"replace\":0,"
            "\"unchanged\":1},\"excluded_paths\":[\".kestrove/\",\".tmp/\",\"plugins/cache/\"],"
            "\"schema_version\":1,\"root\":\"" +
                p.root + "\",\"snapshot\":\"" + p.snap +
                "\",\"point_in_time\":true,\"changes\":[{\"action\":\"unchanged\",\"kind\":"
                "\"file\",\"path\":\"a\\u003c\\u0026\\u003e.txt\"}]}");
}

// Each case runs in a fresh pair of trees and must give its exact message while leaving the whole
// temp dir as it was. Messages say "target" for the root and "snapshot" for the other side, so a
// case also checks that the right side is blamed.
TEST(RollbackPlan, RefusesTreesItCannotDescribe) {
  struct Case {
    const char* name;
    std::function<void(const RootAndSnapshot&)> setup;
    std::string root = "root", snap = "snap";  // relative to the temp dir
    std::string error;                         // "@" stands for the temp dir
  };
  const Case cases[] = {
      {"hard link in the root",
       [](const RootAndSnapshot& p) {
         // The second name lies outside the root, which gives root/f a link count of two. Links
         // shared with a kept snapshot are accepted, as
         // KeepsTheCurrentRootByLinksAndRunsAgainAfterAStop shows; this one is not.
         p.both("f", "1");
         ASSERT_EQ(::link((p.root + "/f").c_str(), (p.dir / "outside").c_str()), 0);
       },
       "root", "snap",
       "inspect target: unsupported linked file at \"@/root/f\": file must have exactly one hard "
       "link"},
      {"symbolic link in the snapshot",
       [](const RootAndSnapshot& p) {
         p.both("f", "1");
         p.dir.symlink("f", "snap/l");
       },
       "root", "snap", "inspect snapshot: unsupported file type at \"@/snap/l\""},
      {"named pipe in the root",
       [](const RootAndSnapshot& p) {
         p.both("f", "1");
         ASSERT_EQ(::mkfifo((p.root + "/pipe").c_str(), 0644), 0);
       },
       "root", "snap", "inspect target: unsupported file type at \"@/root/pipe\""},
      {"file without read bits",
       [](const RootAndSnapshot& p) {
         p.dir.mkdir("root");
         // Mode 0200 lets the owner write but not read. The case is not skipped for root, who
         // could open the file anyway, so the same refusal is expected whoever runs the test.
         p.dir.write("snap/f", "1", 0200);
       },
       "root", "snap", "inspect snapshot: unreadable entry at \"@/snap/f\""},
      {"directory without execute bits",
       [](const RootAndSnapshot& p) {
         // This directory will get mode 0600: its names can be listed, but nothing below it can be
         // reached, so the plan could not describe its contents.
         p.dir.mkdir("root/d");
         p.dir.mkdir("snap");
         ::chmod((p.root + "/d").c_str(), 0600);
       },
       "root", "snap", "inspect target: unreadable entry at \"@/root/d\""},
      {"root that is a link",
       [](const RootAndSnapshot& p) {
         p.dir.mkdir("real");
         p.dir.mkdir("snap");
         // The link leads to a real, empty directory, so following it would succeed. The refusal
         // shows that the root itself is examined without following links.
         p.dir.symlink("real", "root");
       },
       "root", "snap", "inspect target: root is not a directory: \"@/root\""},
      {"file against directory",
       [](const RootAndSnapshot& p) {
         // The quote in the name checks the escaping in the message: it must come out as x\"y.
         // Unlike the inspection errors, this one gives the path relative to the two trees.
         p.dir.write("root/x\"y", "file");
         p.dir.mkdir("snap/x\"y");
       },
       "root", "snap", "file/directory conflict at \"x\\\"y\""},
      {"snapshot is the root", [](const RootAndSnapshot& p) { p.dir.write("root/f", "1"); }, "root",
       "root/./", "root and snapshot must be different directories"},
      {"snapshot contains the root", [](const RootAndSnapshot& p) { p.dir.write("root/f", "1"); },
       "root", ".", "target root cannot be inside the snapshot"},
      {"snapshot inside the root, not excluded",
       [](const RootAndSnapshot& p) { p.dir.write("root/backup/f", "1"); }, "root", "root/backup",
       "a snapshot inside the target must be under an excluded path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootAndSnapshot p;
    c.setup(p);
    const auto before = describeOutsideKestrove(p.dir.path());
    // In the last three cases the directory passed as snapshot carries no completion mark, yet the
    // expected errors are about how the two directories overlap. That check therefore has to come
    // before the one for the mark.
    auto plan = planRollback(p.dir / c.root, p.dir / c.snap);
    ASSERT_FALSE(plan);
    std::string want = c.error;
    if (const auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, p.dir.path());
    if (const auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, p.dir.path());
    EXPECT_EQ(plan.error().message, want);
    EXPECT_EQ(describeOutsideKestrove(p.dir.path()), before);
  }
}

// Hard links, symbolic links and pipes are refused elsewhere in either tree. Here each sits under
// an excluded path, some in the root and one in the snapshot, so the walk must skip those places
// on both sides before it looks at file types.
TEST(RollbackPlan, IgnoresLinksAndPipesInExcludedPlaces) {
  RootAndSnapshot p;
  p.both("f", "1");
  p.dir.write("root/.kestrove/rollback/s/f", "1");
  p.dir.mkdir("root/.tmp");
  // Both names of this file are in excluded places, so its link count of two must not matter.
  ASSERT_EQ(::link((p.root + "/.kestrove/rollback/s/f").c_str(), (p.root + "/.tmp/h").c_str()), 0);
  p.dir.symlink("/etc", "root/plugins/cache/l");
  p.dir.mkdir("snap/.tmp");
  ASSERT_EQ(::mkfifo((p.snap + "/.tmp/pipe").c_str(), 0644), 0);
  auto plan = planRollback(p.root, p.snap);
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(changeLines(*plan), std::vector<std::string>{"unchanged file f"});
}

// Both entry points, the plan and the restore, must refuse with the same message in each case,
// since deleting files on the strength of a partial snapshot would lose data.
TEST(RollbackPlan, RefusesASnapshotWithoutItsCompletionMark) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> spoil;
  };
  const Case cases[] = {
      {"no mark", [](const TempDir&) {}},
      {"empty .kestrove", [](const TempDir& d) { d.mkdir("snap/.kestrove"); }},
      {"mark cut short",
       [](const TempDir& d) { d.write("snap/.kestrove/snapshot-complete", "compl"); }},
      {"mark with more in it",
       [](const TempDir& d) { d.write("snap/.kestrove/snapshot-complete", "complete\nmore"); }},
      {"mark is a directory",
       [](const TempDir& d) { d.mkdir("snap/.kestrove/snapshot-complete"); }},
      {"mark is a link",
       [](const TempDir& d) {
         // The link leads to a valid mark, so reading through it would find the right content.
         // Only the fact that it is a link can cause the refusal; the next case does the same one
         // level up.
         markComplete(d, "elsewhere");
         d.symlink(d / "elsewhere/.kestrove/snapshot-complete", "snap/.kestrove/snapshot-complete");
       }},
      {".kestrove is a link",
       [](const TempDir& d) {
         markComplete(d, "elsewhere");
         d.symlink(d / "elsewhere/.kestrove", "snap/.kestrove");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A bare TempDir is used because RootAndSnapshot would write the mark that these cases need to
    // be missing or spoiled.
    TempDir dir;
    dir.write("root/f", "new");
    // Gives the restore something to delete and, with f, something to rewrite, so that an
    // unchanged tree at the end proves something.
    dir.write("root/added", "would be removed");
    dir.write("snap/f", "old");
    c.spoil(dir);
    const auto before = describeOutsideKestrove(dir.path());
    const std::string want = "snapshot \"" + (dir / "snap") +
                             "\" is not marked complete: it was cut short, or taken by an earlier "
                             "version of ostrivel";
    auto plan = planRollback(dir / "root", dir / "snap");
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message, want);
    // The callback runs after planning and before the first change. If it is not reached, the
    // refusal came before the point where the rollback command would keep a copy of the root.
    bool began = false;
    auto st = restoreSnapshot(dir / "root", dir / "snap", [&](const RollbackPlan&) -> Status {
      began = true;
      return {};
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, want);
    EXPECT_FALSE(began);
    EXPECT_EQ(describeOutsideKestrove(dir.path()), before);
  }
}

// Uses the callback as a window between plan and first write: the directory sub, which the plan
// saw as real, becomes a link to a directory outside the root by the time the restore opens it.
TEST(RollbackRestore, NeverWritesThroughALinkSwappedInAfterThePlan) {
  RootAndSnapshot p;
  p.both("sub/f.txt", "snapshot");
  p.dir.write("root/sub/extra.txt", "added");
  // The victim has the same two names that the plan acts on in sub: extra.txt would be removed and
  // f.txt rewritten. Following the link would therefore damage both files.
  p.dir.write("victim/extra.txt", "precious");
  p.dir.write("victim/f.txt", "precious");
  const auto victim = describeOutsideKestrove(p.dir / "victim");
  auto st = restoreSnapshot(p.root, p.snap, [&](const RollbackPlan&) -> Status {
    fs::rename(p.root + "/sub", p.dir / "moved");
    fs::create_directory_symlink(p.dir / "victim", p.root + "/sub");
    return {};
  });
  ASSERT_FALSE(st);
  // This is the system's text for ELOOP, which opening a symbolic link without following it gives.
  // The restore has to fail on the directory itself, before touching any name inside it.
  EXPECT_EQ(st.error().message, "open " + p.root + "/sub: too many levels of symbolic links");
  EXPECT_EQ(describeOutsideKestrove(p.dir / "victim"), victim);
}

TEST(RollbackRestore, RebuildsReadOnlyDirectoriesAndKeepsModesOfExistingFiles) {
  RootAndSnapshot p;
  // The file is laid before its directories become 0555. The restore faces the same order problem:
  // it has to fill ro/inner while it can still write there and set the final modes afterwards.
  p.dir.write("snap/ro/inner/f.txt", "inside", 0644);
  ::chmod((p.snap + "/ro/inner").c_str(), 0555);
  ::chmod((p.snap + "/ro").c_str(), 0555);
  // The snapshot holds 0644 and the root 0755. The content comes from the snapshot while the mode
  // stays that of the existing file, so the expected result is "file 0755 old". The newly created
  // f.txt has no mode to keep and takes the snapshot's 0644.
  p.dir.write("snap/run.sh", "old", 0644);
  p.dir.write("root/run.sh", "new", 0755);
  // Root is not held back by permission bits, so only an unprivileged run shows whether the
  // restore copes with read-only directories. The outcome comes back as a string and is checked
  // outside.
  const std::string got = runUnprivileged(p.dir.path(), [&]() -> std::string {
    ::umask(022);
    auto st = restoreSnapshot(p.root, p.snap);
    return st ? "ok" : st.error().message;
  });
  EXPECT_EQ(got, "ok");
  const auto tree = describeOutsideKestrove(p.root);
  EXPECT_EQ(tree.at("ro/"), "dir 0555");
  EXPECT_EQ(tree.at("ro/inner/"), "dir 0555");
  EXPECT_EQ(tree.at("ro/inner/f.txt"), "file 0644 inside");
  EXPECT_EQ(tree.at("run.sh"), "file 0755 old") << "an existing file keeps its mode";
  ::chmod((p.snap + "/ro/inner").c_str(), 0755);  // so the temp dir can be removed
  ::chmod((p.snap + "/ro").c_str(), 0755);
  ::chmod((p.root + "/ro/inner").c_str(), 0755);
  ::chmod((p.root + "/ro").c_str(), 0755);
}

// "Unchanged" in a plan speaks of content only; the restore still writes the file. The second
// round checks that a file already restored once gives the same plan and is written again.
TEST(RollbackRestore, RewritesFilesThatThePlanCallsUnchanged) {
  RootAndSnapshot p;
  p.both("f.txt", "same");
  const std::string file = p.root + "/f.txt";
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // Sets access and modification time to one second after the epoch. Any later write moves the
    // modification time past 1, which the last check of the round looks for.
    const struct timespec old[2] = {{1, 0}, {1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    auto plan = planRollback(p.root, p.snap);
    ASSERT_TRUE(plan) << plan.error().message;
    // The two files now differ in modification time, so this also shows that the plan compares
    // content and not times.
    EXPECT_EQ(changeLines(*plan), std::vector<std::string>{"unchanged file f.txt"});
    auto st = restoreSnapshot(p.root, p.snap);
    ASSERT_TRUE(st) << st.error().message;
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_GT(after.st_mtim.tv_sec, 1) << "the file was written again";
  }
}

// The user owns these directories but has no write permission on them. The restore has to lend
// itself that permission for the time of its changes and then put back the bits the root had.
TEST(RollbackRestore, ChangesReadOnlyDirectoriesOfTheUserAndGivesThemTheirBitsBack) {
  RootAndSnapshot p;
  p.dir.write("snap/top.md", "old top");
  p.dir.write("snap/ro/f.md", "old f");
  p.dir.write("snap/ro/gone.md", "gone");
  p.dir.write("snap/ro/sub/x.md", "x");
  // Since the snapshot, in directories the owner may not write to (the root
  // among them): files rewritten, added (one in a new directory) and deleted.
  p.dir.write("root/top.md", "new top");
  p.dir.write("root/added.md", "a");
  p.dir.write("root/ro/f.md", "new f");
  p.dir.write("root/ro/new.md", "n");
  p.dir.write("root/ro/extra/e.md", "e");
  p.dir.write("root/ro/sub/x.md", "x");
  // The empty path stands for the root itself. With mode 0555 or 0500 even the owner cannot
  // create, rename or delete entries in a directory until its mode is changed.
  for (const auto& [rel, mode] : std::vector<std::pair<std::string, mode_t>>{
           {"ro/extra", 0555}, {"ro/sub", 0500}, {"ro", 0555}, {"", 0555}}) {
    ASSERT_EQ(::chmod((p.root + "/" + rel).c_str(), mode), 0) << rel;
  }
  const std::string got = runUnprivileged(p.dir.path(), [&]() -> std::string {
    ::umask(022);
    auto st = restoreSnapshot(p.root, p.snap);
    return st ? "ok" : st.error().message;
  });
  EXPECT_EQ(got, "ok");
  // The read-only directory ro/extra is gone along with its file, while ro and ro/sub have the
  // modes they had in the root before the restore. The snapshot's directories were not given these
  // modes, so they cannot have come from there.
  EXPECT_EQ(describeOutsideKestrove(p.root), (ostrivel::testing::Tree{
                                                 {"ro/", "dir 0555"},
                                                 {"ro/f.md", "file 0644 old f"},
                                                 {"ro/gone.md", "file 0644 gone"},
                                                 {"ro/sub/", "dir 0500"},
                                                 {"ro/sub/x.md", "file 0644 x"},
                                                 {"top.md", "file 0644 old top"},
                                             }));
  // The tree describes what lies below the root, not the root itself, so the root's own mode needs
  // a check of its own.
  EXPECT_EQ(ostrivel::testing::modeOf(p.root), 0555u);
  // Gives the owner write permission again, outermost directory first, so that the temp dir can be
  // removed.
  for (const std::string rel : {"", "ro", "ro/sub"}) ::chmod((p.root + "/" + rel).c_str(), 0755);
}

// Here lending write permission cannot work, because only the owner of a directory, or root, may
// change its mode. The restore has to find that out for every directory it needs before it makes
// its first change.
TEST(RollbackRestore, RefusesBeforeAnyChangeADirectoryItCouldNotWriteTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to lay a directory of another user";
  RootAndSnapshot p;
  p.both("a/keep.md", "k");
  // This path is deeper or earlier in order than any other removal, and its directory is writable.
  // A restore that noticed the problem only on reaching shared would already have deleted it.
  p.dir.write("root/a/added.md", "would be the first removal");
  p.dir.write("root/shared/f.md", "new");
  p.dir.write("snap/shared/f.md", "old");
  const auto before = describeOutsideKestrove(p.dir.path());
  // `shared` stays root's: the user may read it but neither write to it nor
  // lend it write permission.
  const std::string got = runUnprivileged(
      p.dir.path(),
      [&]() -> std::string {
        // Whether the callback ran is folded into the returned string, since that string is what
        // the run hands back. The expected message lacks the suffix, so the callback must not have
        // been reached.
        bool began = false;
        auto st = restoreSnapshot(p.root, p.snap, [&](const RollbackPlan&) -> Status {
          began = true;
          return {};
        });
        return (st ? std::string("ok") : st.error().message) + (began ? " (changes began)" : "");
      },
      {p.root + "/shared"});
  EXPECT_EQ(got, "unwritable directory at \"" + p.root + "/shared\": permission denied");
  EXPECT_EQ(describeOutsideKestrove(p.dir.path()), before);
}

// The files below `dir` (outside its .kestrove) with more than one hard link.
std::vector<std::string> linkedFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& [rel, what] : describeOutsideKestrove(dir)) {
    struct stat st {};
    // Directories are left out because they commonly have more than one link without sharing any
    // content. lstat looks at the entry itself rather than at what a link leads to.
    if (what.starts_with("file") && ::lstat((dir + "/" + rel).c_str(), &st) == 0 &&
        st.st_nlink != 1) {
      out.push_back(rel);
    }
  }
  return out;
}

// A copy made of hard links costs almost no space, but it shares its files with the root. It stays
// intact only if the restore puts new files in place instead of writing into the existing ones.
TEST(RollbackRestore, KeepsTheCurrentRootByLinksAndRunsAgainAfterAStop) {
  TempDir home;
  const std::string root = home / "root";
  home.write("root/settings.json", "{\"a\":1}", 0600);
  home.write("root/agents/a.md", "a");
  home.write("root/gone.md", "g");
  auto snap = snapshotRoot(root);
  // There are two levels to check: the outer one is false when taking the snapshot failed, the
  // inner one when it gave no path. Only then is **snap the snapshot's directory.
  ASSERT_TRUE(snap && *snap);
  const auto original = describeOutsideKestrove(root);
  home.write("root/settings.json", "{\"a\":2}", 0600);
  home.write("root/agents/new.md", "n");
  fs::remove(root + "/gone.md");
  const auto changed = describeOutsideKestrove(root);

  std::string kept;
  std::vector<std::string> notShared;
  auto st = restoreSnapshot(root, **snap, [&](const RollbackPlan&) -> Status {
    // Taken inside the callback, so it captures the root after planning and before the first
    // change, which is the last moment its current state can be kept.
    TRY_ASSIGN(const auto taken, snapshotRootLinked(root));
    kept = taken.value_or("");
    for (const auto& [rel, what] : changed) {
      struct stat a {};
      struct stat b {};
      if (!what.starts_with("file")) continue;
      // A file counts as shared only if both names have the same inode and that inode has exactly
      // two links, one in the root and one in the copy. A plain copy would fail the inode check.
      if (::lstat((root + "/" + rel).c_str(), &a) != 0 ||
          ::lstat((kept + "/" + rel).c_str(), &b) != 0 || a.st_ino != b.st_ino || a.st_nlink != 2) {
        notShared.push_back(rel);
      }
    }
    return {};
  });
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(notShared, std::vector<std::string>{}) << "kept by link before the restore";
  EXPECT_EQ(describeOutsideKestrove(root), original);
  // Writing into a shared file would have changed the kept copy too. That it still equals the
  // changed tree, and that no link counts above one remain on either side, shows that the files
  // were replaced.
  EXPECT_EQ(describeOutsideKestrove(kept), changed);
  EXPECT_EQ(linkedFiles(root), std::vector<std::string>{}) << "every file was replaced whole";
  EXPECT_EQ(linkedFiles(kept), std::vector<std::string>{});

  // A restore stopped after its linked copy leaves the root's files linked
  // with that copy; a rollback still plans and finishes, in either direction.
  auto stopped = snapshotRootLinked(root);
  ASSERT_TRUE(stopped && *stopped);
  // The three are settings.json, agents/a.md and gone.md, the files of the original tree that the
  // first restore brought back.
  ASSERT_EQ(linkedFiles(root).size(), 3u);
  // Source and target are now the same inodes. Truncating a target before reading its source would
  // lose the content, so this restore has to work even when a file is its own source.
  auto back = restoreSnapshot(root, **stopped);
  ASSERT_TRUE(back) << back.error().message;
  auto undo = restoreSnapshot(root, kept);
  ASSERT_TRUE(undo) << undo.error().message;
  EXPECT_EQ(describeOutsideKestrove(root), changed);
  EXPECT_EQ(describeOutsideKestrove(**stopped), original);
  EXPECT_EQ(linkedFiles(root), std::vector<std::string>{});

  // A link that leads anywhere else is still refused.
  ASSERT_EQ(::link((root + "/settings.json").c_str(), (home / "outside").c_str()), 0);
  // One name of settings.json is now outside both the root and its snapshots, so the allowance for
  // links to a kept copy does not cover it.
  auto plan = planRollback(root, **snap);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message, "inspect target: unsupported linked file at \"" + root +
                                      "/settings.json\": file must have exactly one hard link");
}

// The fixture home of the end-to-end tests: a private file, nested and empty
// directories.
void layHome(const TempDir& home, const std::string& root) {
  // TempDir takes paths relative to itself, so the leading home path and its slash are cut off:
  // with home /tmp/x and root /tmp/x/.claude, substr(7) gives .claude. The root must therefore lie
  // below home.
  home.write(root.substr(home.path().size() + 1) + "/settings.json", "{\"a\":1}\n", 0600);
  home.write(root.substr(home.path().size() + 1) + "/agents/deep/er/agent.md", "# agent\n", 0644);
  home.write(root.substr(home.path().size() + 1) + "/run.sh", "#!/bin/sh\n", 0755);
  home.mkdir(root.substr(home.path().size() + 1) + "/empty");
}

// Picks the path of the kept snapshot out of the command's error output, or gives an empty string
// when none was announced. For "rollback snapshot: /r/x\n" the prefix is 19 long and the newline
// is at 23, which leaves the four characters of /r/x.
std::string snapshotLine(const std::string& err) {
  const std::string prefix = "rollback snapshot: ";
  const auto at = err.find(prefix);
  if (at == std::string::npos) return "";
  const auto end = err.find('\n', at);
  return err.substr(at + prefix.size(), end - at - prefix.size());
}

// Follows one root through preview, rollback, a second preview and the undo, comparing the whole
// tree after each step that could write to it.
TEST(RollbackCommand, RestoresTheTreeExactlyAndCanBeUndone) {
  TempDir home;
  const std::string root = home / ".claude";
  layHome(home, root);
  const auto before = describeOutsideKestrove(root);
  auto snap = snapshotRoot(root);
  ASSERT_TRUE(snap && *snap);
  const std::string snapshot = **snap;

  // What an overwriting import does: rewrite, add, delete.
  home.write(".claude/settings.json", "{\"a\":2}\n", 0600);
  home.write(".claude/agents/new.md", "new\n");
  home.write(".claude/added/x.md", "x\n");
  fs::remove(root + "/run.sh");
  fs::remove(root + "/empty");
  const auto changed = describeOutsideKestrove(root);
  const std::map<std::string, std::optional<std::string>> env = {{"HOME", home.path()}};

  RunResult dry = runOstrivel(
      {"rollback", "--root", root, "--snapshot", snapshot, "--dry-run", "--json"}, "", env);
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(dry.err, "");
  // The plan has to be a single line ending in a newline, so that a script can read it as one
  // record.
  ASSERT_EQ(std::count(dry.out.begin(), dry.out.end(), '\n'), 1) << dry.out;
  EXPECT_TRUE(dry.out.starts_with("{\"complete\":true,")) << dry.out;
  // Read back by an independent parser.
  TempDir scratch;
  scratch.write("plan.json", dry.out);
  auto py = shell(
      "python3 -c 'import json,sys; p=json.load(open(sys.argv[1])); "
      "print(p[\"counts\"], [c[\"action\"]+\" \"+c[\"path\"] for c in p[\"changes\"]])' " +
      shellQuote(scratch / "plan.json"));
  // The directory added comes after agents/new.md because removals go deepest first. The creations
  // are the empty directory and run.sh; agents and its subdirectories exist on both sides and are
  // not listed.
  EXPECT_EQ(py.out,
            "{'create': 2, 'remove': 3, 'replace': 1, 'unchanged': 1} ['remove added/x.md', "
            "'remove agents/new.md', 'remove added', 'unchanged agents/deep/er/agent.md', "
            "'create empty', 'create run.sh', 'replace settings.json']\n");
  EXPECT_EQ(describeOutsideKestrove(root), changed) << "a dry run changes nothing";

  RunResult real = runOstrivel({"rollback", "--root", root, "--snapshot", snapshot}, "", env);
  ASSERT_EQ(real.exitCode, 0) << real.err;
  EXPECT_EQ(real.out, "restored files from " + snapshot + " into " + root + "\n");
  EXPECT_EQ(describeOutsideKestrove(root), before);
  // The rollback keeps the state it is about to overwrite and prints where. That path is what the
  // undo further down passes as its snapshot.
  const std::string undo = snapshotLine(real.err);
  ASSERT_TRUE(undo.starts_with(root + "/.kestrove/rollback/")) << real.err;

  RunResult again =
      runOstrivel({"rollback", "--root", root, "--snapshot", snapshot, "--dry-run"}, "", env);
  ASSERT_EQ(again.exitCode, 0) << again.err;
  // The three entries are settings.json, run.sh and agent.md. The directories match on both sides,
  // so they are not counted even though the restored tree contains them.
  EXPECT_NE(again.out.find("\n3 entries: create=0 replace=0 remove=0 unchanged=3.\n"),
            std::string::npos)
      << again.out;

  // The snapshot the rollback took brings the changed tree back.
  RunResult back = runOstrivel({"rollback", "--root", root, "--snapshot", undo}, "", env);
  ASSERT_EQ(back.exitCode, 0) << back.err;
  EXPECT_EQ(describeOutsideKestrove(root), changed);
}

TEST(RollbackCommand, RefusesALinkInsideTheRootAndChangesNothing) {
  TempDir home;
  const std::string root = home / ".codex";
  layHome(home, root);
  auto snap = snapshotRoot(root);
  ASSERT_TRUE(snap && *snap);
  // Added after the snapshot, so the good snapshot cannot be the cause of the refusal. The link
  // leads to the home directory, above the root, where following it would take the walk outside
  // the tree.
  home.symlink(home.path(), ".codex/agents/home-link");
  home.write(".codex/later.txt", "keep me");
  const auto before = describeOutsideKestrove(home.path());
  const std::map<std::string, std::optional<std::string>> env = {{"HOME", home.path()}};
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun);
    std::vector<std::string> args = {"rollback", "--root", root, "--snapshot", **snap};
    if (dryRun) args.push_back("--dry-run");
    RunResult r = runOstrivel(args, "", env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(dryRun ? "rollback preview failed: " : "rollback failed: ") +
                         "inspect target: unsupported file type at \"" + root +
                         "/agents/home-link\"\n");
    EXPECT_EQ(describeOutsideKestrove(home.path()), before);
    // The one entry is the snapshot taken at the start of the test. A refusal must come before the
    // command keeps its own copy, otherwise each failed attempt would leave another directory
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root + "/.kestrove/rollback"),
                            fs::directory_iterator()),
              1)
        << "a refused rollback takes no snapshot";
  }
}

// A file name may hold quotes and newlines. The preview prints such a path quoted and escaped so
// that one entry stays on one line and a name cannot pass for an entry of its own.
TEST(RollbackCommand, TextPreviewEscapesPathsAndRelativeRootsWork) {
  TempDir home;
  home.write("root/a\"b\nc.txt", "old");
  auto snap = snapshotRoot(home / "root");
  ASSERT_TRUE(snap && *snap);
  // The snapshot is named relative to the root, which is also the working directory of the
  // commands below, so both arguments are resolved from there.
  const std::string rel = fs::relative(**snap, home / "root").string();
  ASSERT_TRUE(rel.starts_with(".kestrove/rollback/")) << rel;
  home.write("root/a\"b\nc.txt", "new");
  home.write("root/later", "x");

  RunResult dry = runOstrivel({"rollback", "--root", ".", "--snapshot", rel, "--dry-run"}, "", {},
                              home / "root");
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "Rollback preview: no files changed. Later target files listed as remove will be "
            "deleted.\n"
            "Point-in-time inspection; files may change before restore. Local paths are not a "
            "private support report.\n"
            "remove file \"later\"\n"
            "replace file \"a\\\"b\\nc.txt\"\n"
            "2 entries: create=0 replace=1 remove=1 unchanged=0.\n"
            "Unchanged describes content only; restore rewrites snapshot files. Excluded: "
            ".kestrove/, .tmp/, plugins/cache/.\n");

  RunResult real =
      runOstrivel({"rollback", "--root", ".", "--snapshot", rel}, "", {}, home / "root");
  ASSERT_EQ(real.exitCode, 0) << real.err;
  // Paths are printed as they were given, not in resolved form; the location of the kept snapshot
  // likewise stays relative.
  EXPECT_EQ(real.out, "restored files from " + rel + " into .\n");
  EXPECT_TRUE(snapshotLine(real.err).starts_with(".kestrove/rollback/")) << real.err;
  EXPECT_EQ(describeOutsideKestrove(home / "root"),
            (std::map<std::string, std::string>{{"a\"b\nc.txt", "file 0644 old"}}));
}

// Separates wrong usage, which exits with 2, from a rollback that failed, which exits with 1.
// Asking for help exits with 0, yet its text still goes to the error output.
TEST(RollbackCommand, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;
  };
  const Case cases[] = {
      {{"rollback"}, 2, "error: --root and --snapshot required\n"},
      {{"rollback", "--root", "r"}, 2, "error: --root and --snapshot required\n"},
      {{"rollback", "--root", "r", "--snapshot", "s", "--json"},
       2,
       "error: --json requires --dry-run\n"},
      {{"rollback", "--root", "r", "--snapshot", "s", "--dry-run"},
       1,
       "rollback preview failed: realpath "},
      {{"rollback", "--nope"}, 2, "flag provided but not defined: -nope\nUsage of rollback:\n"},
      {{"rollback", "-h"}, 0, "Usage of rollback:\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    // Runs in an empty temp dir, so the names r and s in the table do not exist and the
    // well-formed command fails while resolving its paths.
    RunResult r = runOstrivel(c.args, "", {}, dir.path());
    EXPECT_EQ(r.exitCode, c.exit);
    EXPECT_EQ(r.out, "");
    // Compares only the beginning, since the usage text and the system's part of the realpath
    // message go on after what the table holds.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
  }
  RunResult help = runOstrivel({"rollback", "--help"});
  EXPECT_NE(
      help.err.find("  -json\n    \temit the local dry-run plan as JSON; requires --dry-run\n"),
      std::string::npos)
      << help.err;
}

// Every file and directory below `dir` outside .kestrove with its mode and
// size, for trees too large to hold whole.
std::map<std::string, std::string> sizesOf(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(dir).string();
    if (rel == ".kestrove") {
      // Has to be called before the iterator moves on; continue alone would skip the entry but
      // still descend into the directory.
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    // The mode is printed in octal with its type bits, so a regular file with mode 0644 and five
    // bytes gives "100644 5". Directories get size 0 because their reported size depends on the
    // file system.
    out[rel] = fmt::format("{:o} {}", st.st_mode, S_ISDIR(st.st_mode) ? 0 : st.st_size);
  }
  return out;
}

std::vector<std::string> dirEntriesOf(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // With an error code, a directory that does not exist gives an empty list instead of an
  // exception. The wait for the first snapshot relies on this, because the rollback directory is
  // missing until the migrate creates it.
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Produces a truly unfinished snapshot by killing a running migrate, then checks that neither the
// preview nor the rollback will use it.
TEST(RollbackCommand, RefusesASnapshotCutShortByAKill) {
  TempDir home;
  home.write("claude/CLAUDE.md", "# mine\n");
  const std::string root = home / "codex";
  home.write("codex/AGENTS.md", "# agents\n");
  // Large files, sparse so that laying them costs nothing; the snapshot
  // writes every byte of them.
  constexpr off_t kBig = off_t{64} << 20;
  home.mkdir("codex/sessions");
  for (int i = 1; i <= 3; ++i) {
    const std::string path = root + "/sessions/big-" + std::to_string(i) + ".jsonl";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kBig), 0);
    ::close(fd);
  }
  const auto before = sizesOf(root);

  // The migrate is killed as soon as its snapshot directory appears.
  std::vector<std::string> argStore = {OSTRIVEL_BIN, "migrate", "--from",   "claude-code",
                                       "--to",       "codex",   "--src",    home / "claude",
                                       "--dst",      root,      "--policy", "merge"};
  const pid_t pid = startProcess(std::move(argStore), true,
                                 std::vector<std::string>{"HOME=" + home.path(), "TZ=UTC"});
  ASSERT_GE(pid, 0);
  const std::string rollbackDir = root + "/.kestrove/rollback";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  bool exited = false;
  // Ends when a snapshot directory appears, when the migrate exits by itself, or after 30 seconds.
  // The short sleep keeps the delay between the directory's appearance and the kill small.
  while (dirEntriesOf(rollbackDir).empty() && std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // waitpid has already collected the process here, so its number may be given to another one.
      // The flag prevents a signal to, and a second wait for, that number.
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (!exited) {
    ::kill(pid, SIGKILL);
    // Waiting makes sure the process is gone and writes nothing more before the snapshot is
    // examined.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << "the migrate ended before it could be killed";

  const auto snapshots = dirEntriesOf(rollbackDir);
  ASSERT_EQ(snapshots.size(), 1u);
  const std::string snapshot = snapshots.front();
  EXPECT_FALSE(fs::exists(snapshot + "/.kestrove/snapshot-complete"));
  // A copy counts as whole once it has its full size. If all three did, the kill came too late to
  // test anything, and the check below fails.
  int whole = 0;
  for (int i = 1; i <= 3; ++i) {
    struct stat st {};
    const std::string copy = snapshot + "/sessions/big-" + std::to_string(i) + ".jsonl";
    if (::stat(copy.c_str(), &st) == 0 && st.st_size == kBig) ++whole;
  }
  EXPECT_LT(whole, 3) << "the kill came while the snapshot was being copied";

  const std::map<std::string, std::optional<std::string>> env = {{"HOME", home.path()}};
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun);
    std::vector<std::string> args = {"rollback", "--root", root, "--snapshot", snapshot};
    if (dryRun) args.push_back("--dry-run");
    RunResult r = runOstrivel(args, "", env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(dryRun ? "rollback preview failed: " : "rollback failed: ") +
                         "snapshot \"" + snapshot +
                         "\" is not marked complete: it was cut short, or taken by an earlier "
                         "version of ostrivel\n");
    EXPECT_EQ(sizesOf(root), before);
    // Compares with the list taken after the kill: the unfinished snapshot is neither removed nor
    // joined by a new one.
    EXPECT_EQ(dirEntriesOf(rollbackDir), snapshots) << "a refused rollback takes no snapshot";
  }
}

// A tmpfs of `size` mounted at `dir` for as long as it lives, where this
// process may mount one (as root, outside a locked-down sandbox).
class SmallDisk {
 public:
  SmallDisk(const std::string& dir, const std::string& size) : dir_(dir) {
    fs::create_directories(dir);
    const std::string options = "size=" + size;
    // A failed mount is not an error here; mounted() reports it and the caller decides whether to
    // skip. The mount is attempted only as root.
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    // A lazy unmount succeeds even if something still has a file open there. Declared after the
    // TempDir, the disk is destroyed first, so the mount is gone before the temp dir is deleted.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same directory a second time when destroyed.
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  [[nodiscard]] bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// Writes `path` until its file system is full, then gives back `leave`
// bytes: what a writer that ran out of room and removed its unfinished
// temporary file leaves behind.
void fillDisk(const std::string& path, off_t leave) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  const std::string chunk(64 * 1024, 'l');
  off_t size = 0;
  while (true) {
    const ssize_t n = ::write(fd, chunk.data(), chunk.size());
    // A nearly full disk may accept only part of a chunk, which is added to the size like any
    // other write. The loop ends at the first write that takes nothing.
    if (n <= 0) break;
    size += n;
  }
  // errno has to be read before another call can change it. ENOSPC shows that the disk is really
  // full and that the loop did not stop for another reason.
  ASSERT_EQ(errno, ENOSPC);
  ASSERT_GT(size, leave);
  // With leave at 65536 the file ends up 64 KiB shorter, and that is the room the rollback then
  // has to work with.
  ASSERT_EQ(::ftruncate(fd, size - leave), 0);
  ::close(fd);
}

// After the failed write the log takes up most of the 2 MiB disk and only about 64 KiB are free,
// so a rollback that first copied the root could not even start. Keeping the root by hard links
// needs room only for directories and small files.
TEST(RollbackCommand, RollsBackOnADiskThatAFailedWriteFilled) {
  TempDir home;
  SmallDisk disk(home / "disk", "2m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  const std::string root = home / "disk/root";
  layHome(home, root);
  auto snap = snapshotRoot(root);
  ASSERT_TRUE(snap && *snap);
  const auto original = describeOutsideKestrove(root);
  // A migrate that ran out of room: a file rewritten, then a large log
  // written until the disk was full.
  home.write("disk/root/settings.json", "{\"a\":2}\n", 0600);
  fillDisk(root + "/sessions.jsonl", 64 * 1024);
  const auto changed = describeOutsideKestrove(root);
  const std::map<std::string, std::optional<std::string>> env = {{"HOME", home.path()}};

  RunResult r = runOstrivel({"rollback", "--root", root, "--snapshot", **snap}, "", env);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(describeOutsideKestrove(root), original);
  const std::string kept = snapshotLine(r.err);
  ASSERT_TRUE(kept.starts_with(root + "/.kestrove/rollback/")) << r.err;
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both trees on a mismatch, including
  // the log of more than a megabyte.
  EXPECT_TRUE(describeOutsideKestrove(kept) == changed)
      << "the copy kept before the restore holds the log";

  // A copy of the log would need room the disk does not have; the kept
  // snapshot holds it on the same file system, so it goes back by hard link.
  RunResult undo = runOstrivel({"rollback", "--root", root, "--snapshot", kept}, "", env);
  ASSERT_EQ(undo.exitCode, 0) << undo.err;
  EXPECT_TRUE(describeOutsideKestrove(root) == changed);
  EXPECT_TRUE(describeOutsideKestrove(kept) == changed) << "the snapshot is left as it was";
  // The three are the snapshot taken before the failed write, the copy kept by the rollback and
  // the copy kept by the undo.
  EXPECT_EQ(dirEntriesOf(root + "/.kestrove/rollback").size(), 3u);
  // And back again, from the first snapshot, which still holds the originals.
  RunResult again = runOstrivel({"rollback", "--root", root, "--snapshot", **snap}, "", env);
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(describeOutsideKestrove(root), original);
}

// Forces the copy kept before a restore to fail partway. The command then has to delete what it
// wrote of that copy and leave the root alone, since without a finished copy the rollback could
// not be undone.
TEST(RollbackCommand, RemovesAKeptCopyItCouldNotFinishAndChangesNothing) {
  TempDir home;
  SmallDisk disk(home / "disk", "1m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  const std::string root = home / "disk/root";
  layHome(home, root);
  // Taken before the logs disk is mounted, so this snapshot is small and fits on the 1 MiB disk.
  auto snap = snapshotRoot(root);
  ASSERT_TRUE(snap && *snap);
  // Logs on a file system of their own below the root cannot be linked from
  // the root's, and do not fit on it as a copy.
  SmallDisk logs(root + "/logs", "4m");
  ASSERT_TRUE(logs.mounted());
  // Two MiB fit on the 4 MiB logs disk but not on the root's 1 MiB one. Hard links cannot cross
  // file systems, so keeping this file takes a real copy, and that runs out of room.
  home.write("disk/root/logs/big.jsonl", std::string(2 << 20, 'l'));
  const auto before = describeOutsideKestrove(root);

  RunResult r =
      runOstrivel({"rollback", "--root", root, "--snapshot", **snap}, "", {{"HOME", home.path()}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // The name of the attempted snapshot is not known beforehand, so the message is checked in two
  // parts: the beginning up to the rollback directory, and the end from the log's path on.
  const std::string want = "rollback snapshot failed: write " + root + "/.kestrove/rollback/";
  EXPECT_EQ(r.err.substr(0, want.size()), want) << r.err;
  EXPECT_TRUE(r.err.ends_with("/logs/big.jsonl: no space left on device\n")) << r.err;
  EXPECT_TRUE(describeOutsideKestrove(root) == before);
  // Only the first snapshot is left. An unfinished copy left behind would go on using space on a
  // disk that has just run out of it.
  EXPECT_EQ(dirEntriesOf(root + "/.kestrove/rollback"), std::vector<std::string>{**snap});
}

}  // namespace
}  // namespace ostrivel::cli
