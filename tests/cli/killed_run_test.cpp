// End-to-end: a migrate killed with SIGKILL part way leaves temporary files
// and staged directories in the target, but never a file cut short, and
// never a manifest beside directories still empty; the next complete run
// removes what was left.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/fixture_homes.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::testing {
namespace {

namespace fs = std::filesystem;

// Copies the full fixture home to dir/cc with four large session logs in
// projects/-w, so that a run spends its time copying them; gives one log's
// bytes.
std::string homeWithLargeSessions(const TempDir& dir) {
  fs::copy(kFullClaudeHome, dir / "cc",
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::string line = "{\"n\":1,\"text\":\"" + std::string(200, 'x') + "\"}\n";
  std::string big;
  while (big.size() < 8 * 1024 * 1024) big += line;
  for (int i = 0; i < 4; ++i) dir.write("cc/projects/-w/big-" + std::to_string(i) + ".jsonl", big);
  return big;
}

TEST(KilledRun, NextRunRemovesTheTemporaryFilesLeftBehind) {
  TempDir dir;
  const std::string big = homeWithLargeSessions(dir);

  const std::string dst = dir / "dst";
  const std::vector<std::string> args = {
      "migrate", "--from", "claude-code",        "--to",     "codex",    "--src", dir / "cc",
      "--dst",   dst,      "--include-sessions", "--policy", "overwrite"};
  const std::string sessions = dst + "/imported-analytics/claude-code/sessions/projects/-w";

  // Killed at a few points: as soon as a copy is under way (into a staged
  // directory on the first run, whose directories are new; through a
  // temporary file in the staging directory on later ones, which replace
  // the files), and a little later each time.
  for (int trial = 0; trial < 4; ++trial) {
    runAndKill(
        args, [&] { return !tempFilesBelow(dst).empty() || fs::exists(sessions + "/big-0.jsonl"); },
        std::chrono::seconds(5), static_cast<useconds_t>(trial) * 3000);
    // Every file is there whole or not at all.
    for (int i = 0; i < 4; ++i) {
      const std::string rel = "dst/imported-analytics/claude-code/sessions/projects/-w/big-" +
                              std::to_string(i) + ".jsonl";
      if (dir.exists(rel)) {
        EXPECT_EQ(dir.read(rel).size(), big.size()) << trial << " " << rel;
      }
    }
  }
  // However the kills fell, files of a run that is long over are there too:
  // in the staging directory, and beside a target, where earlier versions
  // wrote them.
  const pid_t gone = deadPid();
  fs::create_directories(sessions);
  dir.write("dst/imported-analytics/claude-code/sessions/projects/-w/.kestrove-tmp-" +
                std::to_string(gone) + "-0",
            big.substr(0, 4096));
  dir.write("dst/" + std::string(writer::kStagingDir) + "/.kestrove-tmp-" + std::to_string(gone) +
                "-1",
            big.substr(0, 4096));
  dir.write("dst/" + std::string(writer::kStagingDir) + "/.kestrove-tmp-" + std::to_string(gone) +
                "-2/memories/imported-claude/half.md",
            "half");
  ASSERT_FALSE(tempFilesBelow(dst).empty());

  const RunResult r = runOstrivel(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(tempFilesBelow(dst), std::vector<std::string>{});
  EXPECT_FALSE(dir.exists("dst/" + std::string(writer::kStagingDir)));
  EXPECT_EQ(dir.read("dst/imported-analytics/claude-code/sessions/projects/-w/big-3.jsonl"), big);
}

// The files below `dir` of `root`, relative to the root, sorted.
std::vector<std::string> writtenFilesIn(const std::string& root, const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root + "/" + dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // The first-run prompt is written after the manifest.
    if (it->is_regular_file() && it->path().filename() != "0-kestrove-init.md") {
      out.push_back(it->path().lexically_relative(root).string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Killed as soon as the manifest appears, a migrate has every directory the
// manifest lists in place and filled (the session copies, written after it,
// may be missing).
TEST(KilledRun, TheManifestComesAfterTheDirectoriesItLists) {
  TempDir dir;
  (void)homeWithLargeSessions(dir);
  const auto argsFor = [&](const std::string& dst) {
    return std::vector<std::string>{
        "migrate", "--from",   "claude-code", "--to", "codex",
        "--src",   dir / "cc", "--dst",       dst,    "--include-sessions"};
  };
  const RunResult whole = runOstrivel(argsFor(dir / "whole"));
  ASSERT_EQ(whole.exitCode, 0) << whole.err;

  const std::string dst = dir / "dst";
  runAndKill(
      argsFor(dst), [&] { return fs::exists(dst + "/kestrove-manifest.json"); },
      std::chrono::seconds(20));
  ASSERT_TRUE(fs::exists(dst + "/kestrove-manifest.json"));
  for (const std::string d : {"memories", "prompts", "skills", "kestrove-marketplace"}) {
    SCOPED_TRACE(d);
    EXPECT_FALSE(writtenFilesIn(dir / "whole", d).empty());
    EXPECT_EQ(writtenFilesIn(dst, d), writtenFilesIn(dir / "whole", d));
  }
}

// A run whose pid an earlier, killed run had (a container gives every run
// the same one) still clears what that run staged.
TEST(KilledRun, AnEarlierRunWithTheSamePidIsOverToo) {
  TempDir dir;
  const std::string dst = dir / "dst";
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<std::string> argv = {OSTRIVEL_BIN, "migrate", "--from",   "claude-code",
                                   "--to",       "codex",   "--src",    kFullClaudeHome,
                                   "--dst",      dst,       "--policy", "overwrite"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(go[1]);
    char c = 0;
    if (::read(go[0], &c, 1) != 1) ::_exit(126);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  ::close(go[0]);
  // Made before the run's program starts, under the pid it is going to have.
  const std::string stale =
      "dst/" + std::string(writer::kStagingDir) + "/.kestrove-tmp-" + std::to_string(pid) + "-0";
  dir.write(stale + "/skills/x/SKILL.md", "half");
  dir.write(
      "dst/" + std::string(writer::kStagingDir) + "/.kestrove-tmp-" + std::to_string(pid) + "-1",
      "half");
  ::usleep(50'000);  // past the coarse clock's tick
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(tempFilesBelow(dst), std::vector<std::string>{});
  EXPECT_FALSE(dir.exists("dst/" + std::string(writer::kStagingDir)));
}

}  // namespace
}  // namespace ostrivel::testing
