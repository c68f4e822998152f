// End-to-end: writes killed with SIGKILL at varied moments leave nothing
// that outlives the next run: a snapshot cut short is removed by the next
// snapshot of the root, a push's rendered scratch tree by the next push, and
// a distill bundle replaced with --overwrite is the old one or the new one,
// whole, at every moment.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/fixture_homes.hpp"
#include "support/process.hpp"
#include "support/sync_hub_home.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

namespace fs = std::filesystem;

constexpr auto kLimit = std::chrono::seconds(20);

std::vector<std::string> entryNamesIn(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  return out;
}

bool markedComplete(const std::string& snapshot) {
  return fs::is_regular_file(snapshot + "/.kestrove/snapshot-complete");
}

// A migrate killed while it copies the root into its snapshot leaves the copy
// unmarked; the next migrate removes it, and leaves alone what is not a
// snapshot cut short by a run that is over.
TEST(KilledWrites, TheNextRunRemovesASnapshotCutShort) {
  TempDir dir;
  const std::string dst = dir / "dst";
  const std::string big(8 << 20, 'b');
  for (int i = 0; i < 4; ++i) dir.write("dst/notes/big-" + std::to_string(i) + ".bin", big);
  const std::vector<std::string> args = {"migrate", "--from",   "claude-code", "--to",
                                         "codex",   "--src",    kFullClaudeHome, "--dst",
                                         dst,       "--policy", "overwrite"};
  const std::string rollback = dst + "/.kestrove/rollback";
  int cutShort = 0;
  for (int trial = 0; trial < 5; ++trial) {
    const std::vector<std::string> before = entryNamesIn(rollback);
    // A snapshot of this run, not yet complete.
    const auto underWay = [&] {
      for (const std::string& n : entryNamesIn(rollback)) {
        if (std::find(before.begin(), before.end(), n) == before.end() &&
            !markedComplete(rollback + "/" + n)) {
          return true;
        }
      }
      return false;
    };
    runAndKill(args, underWay, kLimit, static_cast<useconds_t>(trial) * 2000);
    if (underWay()) ++cutShort;
  }
  ASSERT_GT(cutShort, 0) << "no kill fell into a snapshot";

  // Kept: a copy still being filled by a live run (this test's pid), and a
  // snapshot an earlier version took without a mark.
  const std::string live = ".kestrove-tmp-" + std::to_string(::getpid()) + "-7";
  dir.write("dst/.kestrove/rollback/" + live + "/notes/x", "x");
  dir.write("dst/.kestrove/rollback/20200101T000000Z-1/notes/x", "x");
  // Removed: one whose run is over.
  dir.write("dst/.kestrove/rollback/.kestrove-tmp-" + std::to_string(deadPid()) + "-3/notes/x",
            "x");

  const RunResult r = runOstrivel(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::set<std::string> left;
  for (const std::string& n : entryNamesIn(rollback)) {
    if (!markedComplete(rollback + "/" + n)) left.insert(n);
  }
  EXPECT_EQ(left, (std::set<std::string>{live, "20200101T000000Z-1"}));
}

// A push or apply-hub killed while its rendered tree stands in TMPDIR leaves
// it there; the next one removes it.
TEST(KilledWrites, TheNextPushRemovesTheScratchTreeOfAKilledOne) {
  SyncHubHome home;
  const TempDir& dir = home.dir;
  fs::copy(kHubClaudeHome, dir / "cc", fs::copy_options::recursive);
  std::string body;
  while (body.size() < 4 * 1024 * 1024) body += "A line of the big skill's body.\n";
  dir.write("cc/skills/big/SKILL.md", "---\nname: big\ndescription: big\n---\n\n" + body);
  const RunResult pulled =
      runOstrivel({"sync", "pull", "--from", "claude-code", "--root", dir / "cc", "--hub",
                   home.hub()});
  ASSERT_EQ(pulled.exitCode, 0) << pulled.err;

  const std::vector<std::vector<std::string>> commands = {
      {"sync", "push", "--to", "codex", "--root", dir / "dst", "--hub", home.hub(), "--policy",
       "overwrite"},
      {"sync", "apply-hub", "--in", home.hub(), "--to", "codex", "--root", dir / "dst",
       "--policy", "overwrite"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[1]);
    int left = 0;
    for (int trial = 0; trial < 4; ++trial) {
      runAndKill(args, [&] { return !home.tmpEmpty(); }, kLimit,
                 static_cast<useconds_t>(trial) * 3000);
      if (!home.tmpEmpty()) ++left;
    }
    ASSERT_GT(left, 0) << "no kill fell while the scratch tree stood";
    const RunResult r = runOstrivel(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(entryNamesIn(dir / "tmp"), std::vector<std::string>{});
  }
}

// distill apply --overwrite killed at moments spread over its run: the
// bundle at --out passes verify after every kill, and a rerun leaves no
// temporary entry beside it or in it.
TEST(KilledWrites, ADistillBundleReplacedWithOverwriteIsAlwaysWhole) {
  TempDir dir;
  const std::string chunk(256 << 10, 'd');
  for (int i = 0; i < 8; ++i) {
    dir.write("home/.claude/skills/s" + std::to_string(i % 3) + "/part" + std::to_string(i) +
                  ".md",
              chunk + std::to_string(i));
  }
  dir.write("home/.claude/CLAUDE.md", "# Mine\n");
  const std::vector<std::string> args = {"distill", "apply",     "--root",     dir / "home/.claude",
                                         "--out",   dir / "out", "--overwrite"};
  const auto started = std::chrono::steady_clock::now();
  const RunResult first = runOstrivel(args);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  // The bundle swapped in keeps the output directory's bits.
  fs::permissions(dir / "out", fs::perms(0750));
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);

  const std::vector<std::string> verify = {"distill", "verify", "--bundle", dir / "out"};
  constexpr int kTrials = 8;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    // Each run changes the copies, so that an old and a new one differ.
    dir.write("home/.claude/skills/s0/part0.md", chunk + "trial " + std::to_string(trial));
    runAndKill(args, [] { return true; }, kLimit,
               static_cast<useconds_t>(took.count() * trial / kTrials));
    const RunResult v = runOstrivel(verify);
    EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
  }
  const RunResult rerun = runOstrivel(args);
  ASSERT_EQ(rerun.exitCode, 0) << rerun.err;
  const RunResult v = runOstrivel(verify);
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
  EXPECT_EQ(temporariesBelow(dir.path()), std::vector<std::string>{});
  const std::vector<std::string> want = {"files", "ostrivel-distill.json", "redaction-report.md"};
  EXPECT_EQ(fs::status(dir / "out").permissions(), fs::perms(0750));
  std::vector<std::string> got = entryNamesIn(dir / "out");
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace ostrivel::testing
