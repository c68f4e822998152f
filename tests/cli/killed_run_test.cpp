// End-to-end: a migrate killed with SIGKILL part way leaves temporary files
// in the target, but never a file cut short; the next complete run removes
// them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::testing {
namespace {

namespace fs = std::filesystem;

const std::string kFullHome = std::string(OSTRIVEL_FIXTURES) + "/claude-home-full";

// The writer's temporary files below `root` (the snapshots of earlier runs
// included), relative to it.
std::vector<std::string> tempFilesBelow(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (writer::isStaleTempName(it->path().filename().string())) {
      out.push_back(it->path().lexically_relative(root).string());
    }
  }
  return out;
}

TEST(KilledRun, NextRunRemovesTheTemporaryFilesLeftBehind) {
  TempDir dir;
  fs::copy(kFullHome, dir / "cc", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // Large session logs, so that a run spends its time copying them.
  const std::string line = "{\"n\":1,\"text\":\"" + std::string(200, 'x') + "\"}\n";
  std::string big;
  while (big.size() < 8 * 1024 * 1024) big += line;
  for (int i = 0; i < 4; ++i) dir.write("cc/projects/-w/big-" + std::to_string(i) + ".jsonl", big);

  const std::string dst = dir / "dst";
  const std::vector<std::string> args = {
      "migrate", "--from", "claude-code",        "--to",     "codex",    "--src", dir / "cc",
      "--dst",   dst,      "--include-sessions", "--policy", "overwrite"};
  const std::string sessions = dst + "/imported-analytics/claude-code/sessions/projects/-w";

  // Killed at a few points: as soon as a copy is under way (into a file
  // without a name on the first run, whose files are new; through a
  // temporary file in the staging directory on later ones, which replace
  // them), and a little later each time.
  for (int trial = 0; trial < 4; ++trial) {
    std::vector<std::string> argv = {OSTRIVEL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = startProcess(std::move(argv), true);
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        break;
      }
      if (!tempFilesBelow(dst).empty() || fs::exists(sessions + "/big-0.jsonl")) break;
    }
    if (!exited) {
      ::usleep(static_cast<useconds_t>(trial) * 3000);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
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
  ASSERT_FALSE(tempFilesBelow(dst).empty());

  const RunResult r = runOstrivel(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(tempFilesBelow(dst), std::vector<std::string>{});
  EXPECT_FALSE(dir.exists("dst/" + std::string(writer::kStagingDir)));
  EXPECT_EQ(dir.read("dst/imported-analytics/claude-code/sessions/projects/-w/big-3.jsonl"), big);
}

}  // namespace
}  // namespace ostrivel::testing
