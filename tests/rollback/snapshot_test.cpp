// Pre-write snapshots of harness roots, and the tree copy behind them, on the
// real disk.

#include "rollback/snapshot.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/path.hpp"
#include "base/temp_name.hpp"
#include "base/time.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"
#include "support/unprivileged.hpp"

namespace ostrivel::rollback {
namespace {

using ostrivel::testing::modeOf;

namespace fs = std::filesystem;
using ostrivel::testing::runUnprivileged;
using ostrivel::testing::TempDir;

using ostrivel::testing::describeTree;

// Every field is zero-padded and the largest unit comes first, so comparing two stamps as strings
// compares their times. The length is fixed at 16 characters: eight digits, "T", six digits, "Z".
std::string stampNow() {
  const base::CivilTime t = base::civil(base::nowUTC());
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", t.year, t.month, t.day, t.hour, t.minute,
                     t.second);
}

// The snapshot directory's name when `path` has the form
// <root>/.kestrove/rollback/<stamp>-<u32 without leading zeros>, else "".
std::string snapshotName(const std::string& root, const std::string& path) {
  const std::string prefix = root + "/.kestrove/rollback/";
  if (!path.starts_with(prefix)) return "";
  const std::string name = path.substr(prefix.size());
  static const RE2 kName(R"(\d{8}T\d{6}Z-(0|[1-9]\d{0,9}))");
  std::string counter;
  if (!RE2::FullMatch(name, kName, &counter)) return "";
  // Ten digits can reach 9999999999, beyond the 32-bit maximum of 4294967295, so the pattern alone
  // doesn't bound the counter. The same ten-digit limit keeps stoull from overflowing.
  if (std::stoull(counter) > 0xffffffffULL) return "";
  return name;
}

// The snapshot as a text for `runUnprivileged`: its path, "none" or
// "error: <message>".
std::string snapshotText(const std::string& root) {
  const auto r = snapshotRoot(root);
  if (!r) return "error: " + r.error().message;
  return r->value_or("none");
}

// `tree` with the completion mark that every finished snapshot carries.
std::map<std::string, std::string> withMark(std::map<std::string, std::string> tree) {
  // The map was taken by value, so a caller's constant table can be passed again and again. The
  // mark lies in a `.kestrove` directory inside the snapshot itself, which is distinct from the
  // root's own one.
  tree[".kestrove/"] = "dir 0700";
  tree[".kestrove/snapshot-complete"] = "file 0600 complete\n";
  return tree;
}

// Leaves a socket file at `path` for the tree walk to meet: closing the descriptor doesn't remove
// the name that bind created. The assertions end this helper, not the test that calls it.
void makeUnixSocket(const std::string& path) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The length must be strictly smaller, so that the zero byte from `addr{}` still ends the copied
  // path.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  ::close(s);
}

// Gives each test a temporary directory and a known umask, and makes the tree deletable before the
// directory's own destructor runs.
class SnapshotTest : public ::testing::Test {
 protected:
  // The expected trees spell out modes such as 0644 and 0755. A stricter umask inherited from the
  // shell would change the modes of files created here and break those comparisons.
  void SetUp() override { oldMask_ = ::umask(022); }
  // Runs before the members are destroyed, while `tmp` still exists and its tree can be opened up.
  void TearDown() override {
    ::umask(oldMask_);
    makeRemovable(tmp.path());
  }

  // Read-only and locked directories would keep an ordinary user from
  // removing the temporary tree.
  static void makeRemovable(const std::string& dir) {
    ::chmod(dir.c_str(), 0755);
    // With an error code, a directory that can't be listed yields an empty loop instead of an
    // exception during teardown.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      // Links are passed over because both is_directory and chmod follow them: the walk could
      // otherwise leave the temporary tree, or circle inside it through a link to a parent.
      if (e.is_directory(ec) && !e.is_symlink(ec)) {
        makeRemovable(e.path().string());
      } else if (!e.is_symlink(ec)) {
        ::chmod(e.path().c_str(), 0644);
      }
    }
  }

  TempDir tmp;
  mode_t oldMask_ = 0;
};

// Builds a root with every kind of entry the walk has to tell apart, takes a snapshot as an
// ordinary user, then compares the name, the contents, the modes and the untouched root.
TEST_F(SnapshotTest, CopiesDirectoriesAndRegularFilesWithTheirModesAndNothingElse) {
  const std::string root = tmp / "home";
  tmp.write("home/CLAUDE.md", "top");
  tmp.write("home/secret.json", "{\"k\":1}", 0600);
  tmp.write("home/hooks/run.sh", "#!/bin/sh\n", 0755);
  tmp.mkdir("home/a/b/c");
  tmp.mkdir("home/empty");
  tmp.mkdir("home/private");
  ASSERT_EQ(::chmod((tmp / "home/private").c_str(), 0700), 0);
  tmp.write("home/ro/inside.md", "in");
  tmp.write("home/ro/nested/x.txt", "ro", 0444);
  // The files go in first and the write bits come off last, since an ordinary user couldn't create
  // anything in a directory with mode 0555.
  ASSERT_EQ(::chmod((tmp / "home/ro/nested").c_str(), 0555), 0);
  ASSERT_EQ(::chmod((tmp / "home/ro").c_str(), 0555), 0);
  tmp.write("outside/target.md", "must not be copied");
  // Three kinds of link: relative to a file, absolute to a directory and absolute to a file. None
  // of them may appear in the snapshot, neither as a link nor as a copy of its target.
  tmp.symlink("CLAUDE.md", "home/link.md");
  tmp.symlink(tmp / "outside", "home/dirlink");
  tmp.symlink(tmp / "outside/target.md", "home/hooks/abs-link.sh");
  ASSERT_EQ(::mkfifo((tmp / "home/pipe").c_str(), 0644), 0);
  makeUnixSocket(tmp / "home/sock");
  // Exclusion goes by the path from the root, not by name alone. `.tmp` and `plugins/cache` are
  // left out at the top, while the same names under `skills` are kept, and `plugins` itself stays
  // with its other file.
  tmp.write("home/.kestrove/old.txt", "earlier state");
  tmp.write("home/.tmp/scratch", "s");
  tmp.write("home/plugins/cache/p/x.js", "cached");
  tmp.write("home/plugins/installed.json", "{}");
  tmp.write("home/skills/.tmp/kept.md", "deeper .tmp is kept");
  tmp.write("home/skills/plugins/cache/kept.md", "deeper cache is kept");
  tmp.write("home/.kestrovex", "only the exact name is excluded");
  const auto before = describeTree(root);

  const std::string stampBefore = stampNow();
  // Mode bits don't hold root back, so the snapshot is taken unprivileged. That also shows that
  // `ro` and `ro/nested` can be filled although their copies must end up without write permission.
  const std::string got = runUnprivileged(tmp.path(), [&] { return snapshotText(root); });
  const std::string stampAfter = stampNow();

  const std::string name = snapshotName(root, got);
  ASSERT_FALSE(name.empty()) << got;
  const std::string stamp = name.substr(0, 16);
  // The stamps before and after bracket the one in the name. Equality is allowed on both sides,
  // because all three often fall within the same second.
  EXPECT_TRUE(stamp >= stampBefore && stamp <= stampAfter) << stamp;

  EXPECT_EQ(describeTree(got),
            withMark({
                {".kestrovex", "file 0644 only the exact name is excluded"},
                {"CLAUDE.md", "file 0644 top"},
                {"a/", "dir 0755"},
                {"a/b/", "dir 0755"},
                {"a/b/c/", "dir 0755"},
                {"empty/", "dir 0755"},
                {"hooks/", "dir 0755"},
                {"hooks/run.sh", "file 0755 #!/bin/sh\n"},
                {"plugins/", "dir 0755"},
                {"plugins/installed.json", "file 0644 {}"},
                {"private/", "dir 0700"},
                {"ro/", "dir 0555"},
                {"ro/inside.md", "file 0644 in"},
                {"ro/nested/", "dir 0555"},
                {"ro/nested/x.txt", "file 0444 ro"},
                {"secret.json", "file 0600 {\"k\":1}"},
                {"skills/", "dir 0755"},
                {"skills/.tmp/", "dir 0755"},
                {"skills/.tmp/kept.md", "file 0644 deeper .tmp is kept"},
                {"skills/plugins/", "dir 0755"},
                {"skills/plugins/cache/", "dir 0755"},
                {"skills/plugins/cache/kept.md", "file 0644 deeper cache is kept"},
            }));

  // An existing .kestrove keeps its mode; what the snapshot creates is private.
  EXPECT_EQ(modeOf(root + "/.kestrove"), 0755u);
  // These two are created by the snapshot, so they are private even though the umask of 022 would
  // have allowed 0755.
  EXPECT_EQ(modeOf(root + "/.kestrove/rollback"), 0700u);
  EXPECT_EQ(modeOf(got), 0700u);

  // The root itself is untouched apart from the new snapshot.
  auto after = describeTree(root);
  // `.kestrove/old.txt` stays in the comparison; what is removed is just the rollback directory
  // and everything beneath it.
  std::erase_if(after, [](const auto& kv) { return kv.first.starts_with(".kestrove/rollback"); });
  EXPECT_EQ(after, before);
}

TEST_F(SnapshotTest, CopiesContentByteForByte) {
  const std::string root = tmp / "home";
  // The three extra bytes make the size no multiple of any usual buffer, so the last read is a
  // short one.
  std::string big(5 * 1024 * 1024 + 3, '\0');
  // Keeps the low byte of the shifted product, so neighbouring bytes differ: i = 1 gives 989,
  // stored as 0xdd, and i = 2 gives 1979, stored as 0xbb. Content shifted by a byte would show.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  tmp.write("home/big.bin", big);
  tmp.write("home/exactly-1MiB", std::string(1 << 20, 'x'));
  tmp.write("home/empty", "");
  // Neither the name nor the content is plain ASCII, and the content isn't valid UTF-8, so any
  // treatment as text would alter it.
  tmp.write("home/name with space \xc3\xa9.md", "\xff\xfe binary\n");

  const auto got = snapshotRoot(root);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_TRUE(got->has_value());
  const auto want = describeTree(root);
  auto copy = describeTree(**got);
  for (const auto& [rel, text] : want) {
    // The root's `.kestrove` holds the snapshot just taken, while the one in the copy holds the
    // mark, so the two can't match.
    if (rel.starts_with(".kestrove")) continue;
    // Indexing inserts an empty text for a file missing from the copy, and that differs from any
    // description, so a lost file fails here too.
    EXPECT_TRUE(copy[rel] == text) << rel;  // no dump of megabytes on failure
  }
  // Six entries because the mark counts twice, once for its directory and once for its file. An
  // entry that doesn't belong would raise the number.
  EXPECT_EQ(copy.size(), 6u) << "the four files and the completion mark";
}

TEST_F(SnapshotTest, NothingToKeepGivesNoSnapshotAndWritesNothing) {
  tmp.write("file", "x");
  tmp.mkdir("emptydir");
  tmp.symlink(tmp / "nowhere", "dangling");
  tmp.symlink(tmp / "file", "filelink");
  const auto before = describeTree(tmp.path());
  // In turn: no such path, a regular file, a directory without entries, a link to nothing and a
  // link to a file. Each is a success that carries no path, not an error, so callers must check
  // both levels of the result.
  for (const std::string rel : {"missing", "file", "emptydir", "dangling", "filelink"}) {
    SCOPED_TRACE(rel);
    const auto got = snapshotRoot(tmp / rel);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_FALSE(got->has_value()) << **got;
  }
  // One comparison after all five calls; it would also reveal a `.kestrove` left behind in the
  // empty directory.
  EXPECT_EQ(describeTree(tmp.path()), before);
}

// A root whose entries are all excluded still gets a snapshot, holding nothing but the mark. Only
// a root without any entry goes without one, as the test above shows with `emptydir`.
TEST_F(SnapshotTest, ExcludedPathsLeaveOnlyTheirParents) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> want;
  };
  const std::vector<Case> cases = {
      {"only-kestrove", {{".kestrove/note", "x"}}, {}},
      {"only-tmp", {{".tmp/x", "x"}}, {}},
      {"file-and-cache",
       {{"top.md", "t"}, {"plugins/cache/x", "c"}},
       {{"top.md", "file 0644 t"}, {"plugins/", "dir 0755"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = tmp / c.name;
    for (const auto& [rel, content] : c.files) tmp.write(c.name + "/" + rel, content);
    const auto got = snapshotRoot(root);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    ASSERT_TRUE(got->has_value());
    EXPECT_FALSE(snapshotName(root, **got).empty()) << **got;
    EXPECT_EQ(describeTree(**got), withMark(c.want));
  }
}

TEST_F(SnapshotTest, SnapshotsInARowGetDistinctNamesAndNeverNest) {
  const std::string root = tmp / "home";
  tmp.write("home/f", "x");
  std::set<std::string> names;
  // Calls this close together can share a stamp, so it is the counter that has to keep the names
  // apart.
  for (int i = 0; i < 5; ++i) {
    const auto got = snapshotRoot(root);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    ASSERT_TRUE(got->has_value());
    names.insert(snapshotName(root, **got));
    // The same small tree in every round shows that earlier snapshots aren't copied into later
    // ones.
    EXPECT_EQ(describeTree(**got), withMark({{"f", "file 0644 x"}}));
  }
  EXPECT_EQ(names.size(), 5u);
  // snapshotName returns "" for a malformed name. Without this check, four good names and one bad
  // one would also make a set of five.
  EXPECT_FALSE(names.contains(""));
  EXPECT_EQ(
      std::distance(fs::directory_iterator(root + "/.kestrove/rollback"), fs::directory_iterator()),
      5);
}

// Taken in two steps, the snapshot is the copy of the root as it was at the
// first, under the run's temporary name and unmarked until the second, which
// may run on a thread of its own; one never sealed goes without a trace.
TEST_F(SnapshotTest, ACopySealedLaterIsTheRootAsItWasCopied) {
  const std::string root = tmp / "home";
  tmp.write("home/f", "x");
  tmp.write("home/d/g", "y");
  // Reads the directory anew at each call, so it can be compared both after the seal and after the
  // drop.
  const auto listing = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root + "/.kestrove/rollback")) {
      names.insert(e.path().filename().string());
    }
    return names;
  };

  auto copied = copySnapshot(root);
  ASSERT_TRUE(copied.has_value()) << copied.error().message;
  ASSERT_TRUE(copied->has_value());
  const std::string pendingPath = (*copied)->path;
  EXPECT_TRUE(base::tempNamePid((*copied)->tmpName).has_value()) << (*copied)->tmpName;
  EXPECT_FALSE(fs::exists(pendingPath + "/.kestrove")) << "marked before it is sealed";
  // Falls between the two steps: the sealed snapshot has to show "x", which proves that the
  // content was read by copySnapshot and not at sealing.
  tmp.write("home/f", "changed after the copy");
  // Starts as an error, so the check below fails if the thread doesn't assign a result.
  Result<std::string> sealed = fail("not run");
  std::thread sealer([&] { sealed = sealSnapshot(std::move(**copied)); });
  // `sealed` is shared with the thread without a lock, so it may be read only after the join.
  sealer.join();
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message;
  EXPECT_FALSE(snapshotName(root, *sealed).empty()) << *sealed;
  EXPECT_FALSE(fs::exists(pendingPath));
  EXPECT_EQ(describeTree(*sealed),
            withMark({{"f", "file 0644 x"}, {"d/", "dir 0755"}, {"d/g", "file 0644 y"}}));
  // Exactly one entry, under its final name: sealing leaves no temporary directory beside it.
  EXPECT_EQ(listing(), std::set<std::string>{base::baseName(*sealed)});

  auto dropped = copySnapshot(root);
  ASSERT_TRUE(dropped.has_value() && dropped->has_value());
  dropSnapshot(std::move(**dropped));
  // The dropped copy is gone and the snapshot sealed earlier is untouched.
  EXPECT_EQ(listing(), std::set<std::string>{base::baseName(*sealed)});
}

TEST_F(SnapshotTest, RelativeRootGivesRelativePath) {
  tmp.write("home/f", "x");
  const fs::path oldCwd = fs::current_path();
  // The working directory belongs to the whole process. The destructor puts it back even when an
  // assertion returns early, so later tests don't start inside a removed temporary directory.
  struct Restore {
    fs::path dir;
    ~Restore() { fs::current_path(dir); }
  } restore{oldCwd};

  fs::current_path(tmp / "home");
  const auto dot = snapshotRoot(".");
  ASSERT_TRUE(dot.has_value()) << dot.error().message;
  ASSERT_TRUE(dot->has_value());
  EXPECT_TRUE(dot->value().starts_with(".kestrove/rollback/")) << **dot;
  // For "." the returned path has no leading "./", so it is added here to fit the prefix that
  // snapshotName builds from its root argument.
  EXPECT_FALSE(snapshotName(".", "./" + **dot).empty()) << **dot;
  // The path holds only from the current directory, so this check has to come before the next
  // change of directory.
  EXPECT_TRUE(fs::is_regular_file(**dot + "/f"));

  fs::current_path(tmp.path());
  const auto sub = snapshotRoot("home/");
  ASSERT_TRUE(sub.has_value()) << sub.error().message;
  ASSERT_TRUE(sub->has_value());
  // The trailing slash of "home/" doesn't show in the result: a doubled slash would not match the
  // prefix "home/.kestrove/rollback/".
  EXPECT_FALSE(snapshotName("home", **sub).empty()) << **sub;
}

// A link is followed when it is the root itself, although links found inside a root are left out.
TEST_F(SnapshotTest, RootThatLinksToADirectoryIsSnapshottedAsThatDirectory) {
  tmp.write("dotfiles/claude/CLAUDE.md", "mine");
  tmp.symlink(tmp / "dotfiles/claude", "home");
  const auto got = snapshotRoot(tmp / "home");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_TRUE(got->has_value());
  // The returned path keeps the name the caller used. The same snapshot is then read through the
  // real directory, which shows where it was written.
  const std::string name = snapshotName(tmp / "home", **got);
  ASSERT_FALSE(name.empty()) << **got;
  EXPECT_EQ(describeTree(tmp / "dotfiles/claude/.kestrove/rollback/" + name),
            withMark({{"CLAUDE.md", "file 0644 mine"}}));
  EXPECT_TRUE(fs::is_symlink(tmp / "home"));
}

TEST_F(SnapshotTest, NeverWritesThroughALinkOnTheWayToTheSnapshot) {
  struct Case {
    std::string link;  // relative to the root, pointing at the outside directory
    std::string failing;
  };
  const std::vector<Case> cases = {{".kestrove", ".kestrove"},
                                   {".kestrove/rollback", ".kestrove/rollback"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // The loop variable refers to an element of the vector, so the pointer difference is its index
    // and the roots are named home-0 and home-1.
    const std::string root = tmp / ("home-" + std::to_string(&c - cases.data()));
    const std::string outside = root + "-outside";
    fs::create_directories(outside);
    tmp.write(fs::path(root).filename().string() + "/CLAUDE.md", "x");
    // In the second case this creates a real `.kestrove`, so that `rollback` is the only link on
    // the way. In the first the parent is the root, which already exists.
    fs::create_directories(fs::path(root + "/" + c.link).parent_path());
    fs::create_directory_symlink(outside, root + "/" + c.link);

    const auto got = snapshotRoot(root);
    ASSERT_FALSE(got.has_value());
    // The message names the link itself, so the refusal comes at that step of the path and not
    // further down.
    EXPECT_EQ(got.error().message,
              "open " + root + "/" + c.failing + ": too many levels of symbolic links");
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

// A snapshot that cannot be completed is removed again, partly filled
// directories with read-only bits included.
TEST_F(SnapshotTest, FailuresAreReturnedAndThePartialSnapshotGoes) {
  // `spoil` takes away permissions once the files are in place. `noSnapshot` marks the case that
  // must fail before anything is written to the root.
  struct Case {
    std::string name;
    std::function<void(const std::string& root)> spoil;
    std::string failing;  // relative to the root; "" for the root itself
    std::string reason;
    bool noSnapshot;
  };
  const std::vector<Case> cases = {
      {"locked-dir", [](const std::string& root) { ::chmod((root + "/locked").c_str(), 0); },
       "locked", "permission denied", false},
      {"unreadable-file",
       [](const std::string& root) {
         ::chmod((root + "/z.md").c_str(), 0);
         ::chmod((root + "/locked").c_str(), 0555);
       },
       "z.md", "permission denied", false},
      {"unlistable-root", [](const std::string& root) { ::chmod(root.c_str(), 0311); }, "",
       "permission denied", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = tmp / c.name;
    tmp.write(c.name + "/a.md", "a");
    tmp.write(c.name + "/locked/in.md", "in");
    tmp.write(c.name + "/z.md", "z");
    c.spoil(root);

    // Run as an ordinary user, since root would read the locked entries and none of the cases
    // would fail.
    const std::string got = runUnprivileged(tmp.path(), [&] { return snapshotText(root); });
    const std::string failing = c.failing.empty() ? root : root + "/" + c.failing;
    EXPECT_EQ(got, "error: open " + failing + ": " + c.reason);
    // Mode 0311 lets a user create entries in the root but not list it. `.kestrove` could have
    // been made, and its absence shows that the root is opened for listing first.
    if (c.noSnapshot) {
      EXPECT_FALSE(fs::exists(root + "/.kestrove"));
      continue;
    }
    const std::string rollback = root + "/.kestrove/rollback";
    EXPECT_TRUE(fs::is_directory(rollback));
    // Cleaning up takes out the partial snapshot but leaves the rollback directory in place,
    // empty.
    EXPECT_TRUE(fs::is_empty(rollback));
  }
}

TEST_F(SnapshotTest, LeavesOutStaleTemporaryFilesOfTheWriter) {
  const std::string root = tmp / "home";
  // Left by a writer that was killed: ".kestrove-tmp-" <pid> "-" <counter>.
  for (const std::string rel : {".kestrove-tmp-123-4", ".kestrove-tmp-1-0",
                                "skills/x/.kestrove-tmp-99-12", "ro/.kestrove-tmp-7-1"}) {
    tmp.write("home/" + rel, "half-written");
  }
  // Anything else is the user's, however close its name.
  const std::map<std::string, std::string> kept = {
      {".kestrove-tmp-12", "file 0644 k"},
      {".kestrove-tmp-1-", "file 0644 k"},
      {".kestrove-tmp--1", "file 0644 k"},
      {".kestrove-tmp-1-2x", "file 0644 k"},
      {".kestrove-tmp-a-1", "file 0644 k"},
      {".kestrove-tmp-1-2-3", "file 0644 k"},
      {".kestrove-tmp-1-2.md", "file 0644 k"},
      {"x.kestrove-tmp-1-2", "file 0644 k"},
      {".kestrove-tmp-5-6/", "dir 0755"},
      {".kestrove-tmp-5-6/f", "file 0644 k"},
      {"skills/", "dir 0755"},
      {"skills/x/", "dir 0755"},
      {"skills/x/SKILL.md", "file 0644 k"},
      {"ro/", "dir 0555"},
  };
  for (const auto& [rel, what] : kept) {
    // Directories in the table appear as parents of the files. `ro` comes from the stale file
    // written above and is expected empty, since that file is all it holds.
    if (what.starts_with("file")) tmp.write("home/" + rel, "k");
  }
  tmp.mkdir("home/.kestrove-tmp-5-6");
  ASSERT_EQ(::chmod((root + "/ro").c_str(), 0555), 0);

  // Both ways of taking a snapshot must leave out the same files. The second round runs on a root
  // that already holds the first snapshot, which is excluded along with `.kestrove`.
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "linked" : "copied");
    const auto got = linked ? snapshotRootLinked(root) : snapshotRoot(root);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(describeTree(**got), withMark(kept));
  }
}

// Regular files are hard-linked while directories, which can't be, are made anew with the modes of
// the originals. The cache, the fifo and the link are left out just as in a copied snapshot.
TEST_F(SnapshotTest, LinkedSnapshotHoldsTheRootsOwnFilesAndKeepsDirectoryModes) {
  const std::string root = tmp / "home";
  tmp.write("home/settings.json", "{}", 0600);
  tmp.write("home/hooks/run.sh", "#!/bin/sh\n", 0755);
  tmp.write("home/ro/inner.md", "in", 0444);
  ASSERT_EQ(::chmod((root + "/ro").c_str(), 0555), 0);
  tmp.mkdir("home/empty");
  tmp.write("home/plugins/cache/x.js", "cached");
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0644), 0);
  tmp.symlink("settings.json", "home/link.json");

  const auto got = snapshotRootLinked(root);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(describeTree(**got), withMark({
                                     {"empty/", "dir 0755"},
                                     {"hooks/", "dir 0755"},
                                     {"hooks/run.sh", "file 0755 #!/bin/sh\n"},
                                     {"plugins/", "dir 0755"},
                                     {"ro/", "dir 0555"},
                                     {"ro/inner.md", "file 0444 in"},
                                     {"settings.json", "file 0600 {}"},
                                 }));
  for (const std::string rel : {"settings.json", "hooks/run.sh", "ro/inner.md"}) {
    SCOPED_TRACE(rel);
    struct stat inRoot {};
    struct stat inSnapshot {};
    ASSERT_EQ(::stat((root + "/" + rel).c_str(), &inRoot), 0);
    ASSERT_EQ(::stat((**got + "/" + rel).c_str(), &inSnapshot), 0);
    // The same inode on the same device means one file under two names, and the link count of 2
    // stands for the root and the snapshot. A program that rewrites such a file in place therefore
    // changes the snapshot too; replacing it by a rename doesn't.
    EXPECT_EQ(inSnapshot.st_ino, inRoot.st_ino);
    EXPECT_EQ(inSnapshot.st_dev, inRoot.st_dev);
    EXPECT_EQ(inRoot.st_nlink, 2u);
  }
}

// The first half checks that a failed linked snapshot is removed, the second that linking falls
// back to copying file by file.
TEST_F(SnapshotTest, LinkedSnapshotCopiesWhatItMayNotLinkAndRemovesWhatItCannotFinish) {
  const std::string root = tmp / "home";
  tmp.write("home/a.md", "a");
  tmp.write("home/b-ro/in.md", "in");
  ASSERT_EQ(::chmod((root + "/b-ro").c_str(), 0555), 0);
  tmp.write("home/locked/secret.md", "s");
  ASSERT_EQ(::chmod((root + "/locked").c_str(), 0), 0);
  tmp.write("home/z.md", "z");

  // The walk cannot open `locked` after a.md and all of b-ro are in (b-ro with
  // its read-only bits): the snapshot is taken out again.
  const std::string got = runUnprivileged(tmp.path(), [&] {
    const auto r = snapshotRootLinked(root);
    if (!r) return "error: " + r.error().message;
    return r->value_or("none");
  });
  EXPECT_EQ(got, "error: open " + root + "/locked: permission denied");
  // Emptying the directory includes the snapshot's `b-ro`, whose entries can't be unlinked while
  // it lacks the write bit.
  EXPECT_TRUE(fs::is_empty(root + "/.kestrove/rollback"));

  // A file of another user is not ours to link under protected hard links:
  // it is copied, the user's own files are linked.
  std::ifstream protectedLinks("/proc/sys/fs/protected_hardlinks");
  // Stays 0 if the file can't be read, and the rest is then skipped, as it is when the protection
  // is off.
  int protection = 0;
  protectedLinks >> protection;
  if (::geteuid() != 0 || protection != 1) {
    GTEST_SKIP() << "needs root to lay a file of another user, and protected hard links";
  }
  // Takes away the directory that stopped the first walk, so that the second one can reach the
  // end.
  ASSERT_EQ(::chmod((root + "/locked").c_str(), 0755), 0);
  fs::remove_all(root + "/locked");
  tmp.write("home/foreign.md", "theirs", 0644);
  const std::string foreign = root + "/foreign.md";
  // The inodes are compared inside the unprivileged call and come back as text, one line for each
  // file.
  const std::string listing = runUnprivileged(
      tmp.path(),
      [&] {
        const auto r = snapshotRootLinked(root);
        if (!r || !*r) return std::string("no snapshot");
        std::string out;
        for (const std::string rel : {"a.md", "b-ro/in.md", "foreign.md", "z.md"}) {
          struct stat inRoot {};
          struct stat inSnapshot {};
          ::stat((root + "/" + rel).c_str(), &inRoot);
          ::stat((**r + "/" + rel).c_str(), &inSnapshot);
          out += rel + (inRoot.st_ino == inSnapshot.st_ino ? " linked\n" : " copied\n");
        }
        return out;
      },
      {foreign});
  // Only the foreign file is copied; z.md, which comes after it in this list, is still linked, so
  // one refusal doesn't turn the rest into copies.
  EXPECT_EQ(listing, "a.md linked\nb-ro/in.md linked\nforeign.md copied\nz.md linked\n");
}

// The first half copies over an existing tree and checks which modes and contents win. The second
// plants something that isn't a plain file or directory in the way and expects an error that names
// it.
TEST_F(SnapshotTest, CopyTreeIntoAnExistingTreeReplacesFilesWholeAndRefusesLinksAndFifos) {
  tmp.write("src/keep-mode.sh", "new");
  tmp.write("src/read-only.md", "new too");
  tmp.write("src/dir/f", "f");
  tmp.write("src/skipped/f", "s");
  tmp.write("src/via-link", "must not reach the outside");
  tmp.write("src/fifo", "must not block");
  tmp.write("dst/keep-mode.sh", "old old old", 0700);
  tmp.write("dst/read-only.md", "old", 0444);
  tmp.mkdir("dst/dir");
  // Differs from the mode of `src/dir`, so the result tells which side decides.
  ASSERT_EQ(::chmod((tmp / "dst/dir").c_str(), 0750), 0);
  tmp.write("outside", "untouched");
  // A hard link shows whether the old file was rewritten in place (where a
  // crash would leave it half-written) or replaced whole.
  ASSERT_EQ(::link((tmp / "dst/keep-mode.sh").c_str(), (tmp / "old-link").c_str()), 0);

  // The predicate gets paths relative to the source. Returning true for a directory leaves out all
  // that is in it, so `skipped/f` needs no rule of its own.
  const CopySkip skip = [](std::string_view rel) { return rel == "skipped" || rel == "via-link"; };
  // Unprivileged, so that the read-only file could not be opened for writing.
  const std::string failure = runUnprivileged(tmp.path(), [&] {
    const Status s = copyTree(tmp / "src", tmp / "dst", skip);
    return s ? std::string() : s.error().message;
  });
  ASSERT_EQ(failure, "");
  // What already exists keeps its mode: keep-mode.sh stays 0700, read-only.md 0444 and dir 0750.
  // New files take the mode of the source, here 0644. `fifo` is an ordinary file in this half, as
  // nothing stands in its place yet.
  EXPECT_EQ(describeTree(tmp / "dst"), (std::map<std::string, std::string>{
                                           {"dir/", "dir 0750"},
                                           {"dir/f", "file 0644 f"},
                                           {"fifo", "file 0644 must not block"},
                                           {"keep-mode.sh", "file 0700 new"},
                                           {"read-only.md", "file 0444 new too"},
                                       }));
  // The second name still leads to the old content, so the new text went into a new file that took
  // over the name.
  EXPECT_EQ(tmp.read("old-link"), "old old old");

  // `plant` puts the obstacle into a fresh `dst2`, and `want` is the full message expected from
  // the copy.
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"link at a file's place", [&] { tmp.symlink(tmp / "outside", "dst2/via-link"); },
       "open " + (tmp / "dst2/via-link") + ": too many levels of symbolic links"},
      {"fifo at a file's place", [&] { ASSERT_EQ(::mkfifo((tmp / "dst2/fifo").c_str(), 0644), 0); },
       "open " + (tmp / "dst2/fifo") + ": not a regular file"},
      {"link at a directory's place", [&] { tmp.symlink(tmp.path(), "dst2/dir"); },
       "open " + (tmp / "dst2/dir") + ": too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case clean. remove_all deletes a planted link without following it, so neither
    // `outside` nor the temporary directory is harmed.
    fs::remove_all(tmp / "dst2");
    tmp.mkdir("dst2");
    c.plant();
    // Without a predicate nothing is skipped, so `via-link`, left out in the first half, is now
    // copied and meets the planted link.
    const Status s = copyTree(tmp / "src", tmp / "dst2", nullptr);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message, c.want);
    EXPECT_EQ(tmp.read("outside"), "untouched");
    // In the third case `dst2/dir` leads back to the temporary directory. Had the copy followed
    // it, `src/dir/f` would have landed here as `f`.
    EXPECT_FALSE(fs::exists(tmp / "f"));
  }

  // The source is not followed when it is a link itself; the destination must exist.
  tmp.symlink(tmp / "src", "srclink");
  tmp.mkdir("dst3");
  // A source that is a link counts as nothing to copy: the call succeeds and the destination stays
  // empty. Callers who want the target's content have to pass its real path.
  ASSERT_TRUE(copyTree(tmp / "srclink", tmp / "dst3", nullptr).has_value());
  EXPECT_TRUE(fs::is_empty(tmp / "dst3"));
  // copyTree doesn't create the top of the destination, so the caller must do so first.
  const Status missing = copyTree(tmp / "src", tmp / "nodst", nullptr);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "open " + (tmp / "nodst") + ": no such file or directory");
}

}  // namespace
}  // namespace ostrivel::rollback
