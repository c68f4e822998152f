// End-to-end: a migrate or an import of a large home stopped by SIGINT,
// SIGTERM or SIGHUP at any moment leaves the target root byte for byte as it
// was, says so in a line and exits 128 plus the signal's number; one killed
// outright (kill -9), during its write or during the undo of an interrupted
// one, is undone by the next run under the root's lock, which leaves nothing
// behind. The root's lock is a flock of the root itself: it needs no HOME,
// leaves no file under it, and runs with different state directories still
// take turns.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "support/fixture_homes.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// When a signal is sent: `after` has appeared on the run's standard error
// ("" : at once), and then `delay` has passed.
struct SignalAt {
  std::string after;
  Clock::duration delay{};
  Clock::time_point* seen = nullptr;  // gets the moment `after` appeared
};

// Starts ostrivel with `args`, sends it `first` at `at`, and then `second`
// (SIGKILL, or 0 for none) `delay2` later; gives its exit code (128 + the
// signal when it died of one) and standard error.
RunResult runAndSignal(const TempDir& dir, const std::vector<std::string>& args, int first,
                       const SignalAt& at, int second = 0,
                       Clock::duration delay2 = Clock::duration::zero()) {
  const std::string errLog = dir / "err.log";
  std::vector<std::string> argStore = {OSTRIVEL_BIN};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Emptied here, so the wait never reads what an earlier run printed.
  ::close(::open(errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(errLog.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  bool reaped = false;
  const auto running = [&] {
    if (!reaped && ::waitpid(pid, &status, WNOHANG) == pid) reaped = true;
    return !reaped;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!at.after.empty() && running() && Clock::now() < deadline &&
         readFile(errLog).find(at.after) == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (at.seen != nullptr) *at.seen = Clock::now();
  const auto until = Clock::now() + at.delay;
  while (running() && Clock::now() < until) {
  }
  if (first != 0 && running()) {
    ::kill(pid, first);
    if (second != 0) {
      std::this_thread::sleep_for(delay2);
      ::kill(pid, second);
    }
  }
  if (!reaped) ::waitpid(pid, &status, 0);
  RunResult r{-1, "", readFile(errLog)};
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.exitCode = 128 + WTERMSIG(status);
  return r;
}

// A Claude Code home whose migrate takes a while: many skills with files,
// and session logs.
class InterruptedWrites : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    fs::copy(kFullClaudeHome, *dir_ / "src", fs::copy_options::recursive);
    for (int i = 0; i < 30; ++i) {
      const std::string skill = "src/skills/bulk-" + std::to_string(i);
      dir_->write(skill + "/SKILL.md", "---\nname: bulk " + std::to_string(i) +
                                           "\ndescription: d\n---\n\n" + std::string(2000, 'k') +
                                           "\n");
      for (int f = 0; f < 4; ++f) {
        dir_->write(skill + "/ref-" + std::to_string(f) + ".md", std::string(6000, 'r') + "\n");
      }
    }
    const std::string line = "{\"n\":1,\"text\":\"" + std::string(200, 'x') + "\"}\n";
    std::string log;
    while (log.size() < (4 << 20)) log += line;
    for (int i = 0; i < 2; ++i) {
      dir_->write("src/projects/-w/log-" + std::to_string(i) + ".jsonl", log);
    }
    // The Codex home the writes go into, with files of the user's.
    fs::copy(kCodexHome, *dir_ / "original", fs::copy_options::recursive);
    dir_->write("original/skills/mine/SKILL.md", "---\nname: mine\n---\n\nMine.\n");
    original_ = new Tree(describeTree(*dir_ / "original"));
    const RunResult exp = runOstrivel({"export", "--from", "claude-code", "--root", *dir_ / "src",
                                       "--out", *dir_ / "bundle.json", "--include-sessions"});
    ASSERT_EQ(exp.exitCode, 0) << exp.err;
    // How long each run writes, from the snapshot's announcement on.
    for (const bool migrate : {true, false}) {
      fresh();
      Clock::time_point start;
      const RunResult r = runAndSignal(*dir_, args(migrate, "overwrite"), 0,
                                       SignalAt{"rollback snapshot: ", {}, &start});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      length_[migrate] = Clock::now() - start;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete original_;
    dir_ = nullptr;
  }

  static std::string target() { return *dir_ / "target"; }

  static void fresh() {
    fs::remove_all(target());
    fs::copy(*dir_ / "original", target(), fs::copy_options::recursive);
  }

  static std::vector<std::string> args(bool migrate, const std::string& policy) {
    if (migrate) {
      return {"migrate",  "--from", "claude-code",        "--to",  "codex", "--src", *dir_ / "src",
              "--policy", policy,   "--include-sessions", "--dst", target()};
    }
    return {"import",   "--to", "codex",  "--in",  *dir_ / "bundle.json",
            "--policy", policy, "--root", target()};
  }

  // The rerun that finds what a killed run left: strict, so that once it
  // has undone the killed write it refuses the root (the user's files and
  // no manifest) and writes nothing itself.
  static RunResult recover(bool migrate) { return runOstrivel(args(migrate, "strict")); }

  static TempDir* dir_;
  static Tree* original_;
  static Clock::duration length_[2];
};

TempDir* InterruptedWrites::dir_ = nullptr;
Tree* InterruptedWrites::original_ = nullptr;
Clock::duration InterruptedWrites::length_[2] = {};

std::string signalWord(int s) {
  return s == SIGINT ? "SIGINT" : s == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// A signal as the source has been read, or part way through the write.
TEST_F(InterruptedWrites, ASignalAtAnyMomentLeavesTheRootAsItWas) {
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  int undone = 0;
  for (const bool migrate : {true, false}) {
    std::uniform_real_distribution<double> when(0.0, 0.8);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      for (int trial = migrate && sig == SIGINT ? 0 : 1; trial < 2; ++trial) {
        const double fraction = when(rng);
        // Migrate's first: as the source has been read, before the first
        // byte; every other: part way through the write.
        const SignalAt at =
            trial == 0 && migrate
                ? SignalAt{"read claude-code: ", {}}
                : SignalAt{"rollback snapshot: ", std::chrono::duration_cast<Clock::duration>(
                                                      length_[migrate] * fraction)};
        SCOPED_TRACE(std::string(migrate ? "migrate " : "import ") + signalWord(sig) + " at " +
                     at.after + std::to_string(fraction) + " (seed " + std::to_string(seed) + ")");
        fresh();
        const RunResult r = runAndSignal(*dir_, args(migrate, "overwrite"), sig, at);
        if (r.exitCode == 0) continue;  // ended before the signal came
        EXPECT_EQ(describeTree(target()), *original_) << r.err;
        EXPECT_EQ(r.exitCode, 128 + sig) << r.err;
        EXPECT_NE(r.err.find("interrupted by " + signalWord(sig) + ": "), std::string::npos)
            << r.err;
        if (r.err.find("is as it was") != std::string::npos) ++undone;
        const RunResult again = runOstrivel(args(migrate, "overwrite"));
        EXPECT_EQ(again.exitCode, 0) << again.err;
      }
    }
  }
  EXPECT_GT(undone, 0) << "no signal fell into a write";
}

// kill -9 during the write, and during the undo of a write that SIGINT
// stopped: the next run says it undid the write, and leaves the root as it
// was, with no temporary file or staged directory anywhere in it.
TEST_F(InterruptedWrites, TheRunAfterAKillUndoesTheKilledWrite) {
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  int recovered = 0;
  for (const bool migrate : {true, false}) {
    std::uniform_real_distribution<double> when(0.0, 0.8);
    std::uniform_int_distribution<int> undoAt(0, 40);
    for (int trial = 0; trial < 2; ++trial) {
      const bool inUndo = trial % 2 == 1;
      const double fraction = when(rng);
      const int ms = undoAt(rng);
      SCOPED_TRACE(std::string(migrate ? "migrate" : "import") + (inUndo ? " undo" : " write") +
                   " at " + std::to_string(fraction) + "/" + std::to_string(ms) + " ms (seed " +
                   std::to_string(seed) + ")");
      fresh();
      const auto delay = std::chrono::duration_cast<Clock::duration>(length_[migrate] * fraction);
      const SignalAt at{"rollback snapshot: ", delay};
      const RunResult killed = inUndo
                                   ? runAndSignal(*dir_, args(migrate, "overwrite"), SIGINT, at,
                                                  SIGKILL, std::chrono::milliseconds(ms))
                                   : runAndSignal(*dir_, args(migrate, "overwrite"), SIGKILL, at);
      if (killed.exitCode != 128 + SIGKILL) continue;
      const RunResult r = recover(migrate);
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_NE(r.err.find("refusing to write into non-empty"), std::string::npos) << r.err;
      if (r.err.find("an earlier run writing " + target() + " was killed part-way: removed the ") !=
          std::string::npos) {
        ++recovered;
      }
      // The snapshot of a write cut short stays, complete and announced, or
      // is gone; nothing else is left.
      EXPECT_EQ(describeTree(target(), ".kestrove"), *original_) << r.err;
      EXPECT_EQ(temporariesBelow(target()), std::vector<std::string>{});
      EXPECT_FALSE(fs::exists(target() + "/.kestrove/tmp"));
      EXPECT_FALSE(fs::exists(target() + "/.kestrove/write-journal"));
      const RunResult again = runOstrivel(args(migrate, "overwrite"));
      EXPECT_EQ(again.exitCode, 0) << again.err;
    }
  }
  EXPECT_GT(recovered, 0) << "no kill fell into a write";
}

// A killed migrate into a root that did not exist: the next run undoes it
// and, writing nothing, leaves no root.
TEST(RootLock, AKilledRunIntoANewRootLeavesNoRootOnceUndone) {
  TempDir dir;
  const std::string dst = dir / "new/codex";
  const std::vector<std::string> args = {"migrate", "--from",        "claude-code", "--to", "codex",
                                         "--src",   kFullClaudeHome, "--dst",       dst};
  bool undone = false;
  for (int trial = 0; trial < 20 && !undone; ++trial) {
    fs::remove_all(dir / "new");
    runAndKill(
        args, [&] { return fs::exists(dst + "/.kestrove/write-journal"); },
        std::chrono::seconds(20));
    if (!fs::exists(dst + "/.kestrove/write-journal")) continue;
    // A rollback from a snapshot that is not there: it undoes the killed
    // write first, then fails.
    const RunResult r =
        runOstrivel({"rollback", "--root", dst, "--snapshot", dir / "no-such-snapshot"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("was killed part-way"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dst)) << r.err;
    undone = true;
  }
  EXPECT_TRUE(undone) << "no kill fell into the write";
}

// With the roots given, migrate needs no HOME and leaves nothing below it.
TEST(RootLock, NoHomeNeededAndNothingLeftBelowIt) {
  TempDir dir;
  dir.mkdir("home");
  for (const bool withHome : {true, false}) {
    SCOPED_TRACE(withHome ? "HOME set" : "HOME unset");
    const std::string dst = dir / (withHome ? "a" : "b");
    EnvOverrides env = {{"XDG_STATE_HOME", std::nullopt}};
    env["HOME"] = withHome ? std::optional<std::string>(dir / "home") : std::nullopt;
    const RunResult r = runOstrivel({"migrate", "--from", "claude-code", "--to", "codex", "--src",
                                     kHubClaudeHome, "--dst", dst},
                                    "", env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(dst + "/kestrove-manifest.json"));
    EXPECT_TRUE(fs::is_empty(dir / "home"));
  }
}

// Runs with a state directory each, at once on one root: each writes its
// whole result or finds the root in use; none says it undid anything.
TEST(RootLock, RunsWithDifferentStateDirectoriesTakeTurns) {
  TempDir dir;
  const std::string root = dir / "root";
  // Two sources with files of their own, so that a mixed root shows.
  for (const std::string s : {"a", "b"}) {
    for (int i = 0; i < 20; ++i) {
      dir.write(s + "/skills/" + s + std::to_string(i) + "/SKILL.md",
                "---\nname: " + s + std::to_string(i) + "\ndescription: d\n---\n\n" +
                    std::string(20000, s[0]) + "\n");
    }
    dir.write(s + "/CLAUDE.md", "# Mine\n\nSource marker: " + s + "-source.\n");
  }
  const auto migrateArgs = [&](const std::string& s) {
    return std::vector<std::string>{"migrate", "--from",   "claude-code", "--to",
                                    "codex",   "--src",    dir / s,       "--dst",
                                    root,      "--policy", "overwrite"};
  };
  const auto stateOf = [&](int n) {
    return EnvOverrides{{"HOME", dir / ("home" + std::to_string(n))},
                        {"XDG_STATE_HOME", dir / ("state" + std::to_string(n))}};
  };
  const auto filesNow = [&] {
    std::set<std::string> out;
    for (const auto& [rel, what] : describeTree(root, ".kestrove")) out.insert(rel);
    return out;
  };
  // The manifest and AGENTS.md come from one run.
  const auto oneSource = [&] {
    const bool manifestA =
        dir.read("root/kestrove-manifest.json").find("\"a0\"") != std::string::npos;
    const bool agentsA = dir.read("root/AGENTS.md").find("a-source") != std::string::npos;
    return manifestA == agentsA;
  };
  const auto expectSane = [](const RunResult& r) {
    EXPECT_EQ(r.err.find("is as it was"), std::string::npos) << r.err;
    if (r.exitCode != 0) {
      EXPECT_NE(r.err.find(" is in use by another ostrivel run"), std::string::npos) << r.err;
    }
  };
  // The whole results, one after the other.
  ASSERT_EQ(runOstrivel(migrateArgs("a")).exitCode, 0);
  const std::set<std::string> onlyA = filesNow();
  ASSERT_EQ(runOstrivel(migrateArgs("b")).exitCode, 0);
  const std::set<std::string> both = filesNow();

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Two migrates of two homes.
    fs::remove_all(root);
    auto first = std::async(std::launch::async,
                            [&] { return runOstrivel(migrateArgs("a"), "", stateOf(1)); });
    const RunResult second = runOstrivel(migrateArgs("b"), "", stateOf(2));
    expectSane(first.get());
    expectSane(second);
    EXPECT_TRUE(oneSource()) << "a mixed root";
    EXPECT_EQ(runOstrivel({"verify", "--root", root}).exitCode, 0);

    // A migrate beside a rollback to the root as `a` left it.
    fs::remove_all(root);
    ASSERT_EQ(runOstrivel(migrateArgs("a")).exitCode, 0);
    ASSERT_EQ(runOstrivel(migrateArgs("a")).exitCode, 0);  // takes the snapshot
    std::string kept;
    for (const auto& e : fs::directory_iterator(root + "/.kestrove/rollback")) {
      kept = e.path().string();
    }
    auto back = std::async(std::launch::async, [&] {
      return runOstrivel({"rollback", "--root", root, "--snapshot", kept}, "", stateOf(1));
    });
    const RunResult mig = runOstrivel(migrateArgs("b"), "", stateOf(2));
    expectSane(back.get());
    expectSane(mig);
    const std::set<std::string> now = filesNow();
    EXPECT_TRUE(now == onlyA || (now == both && oneSource())) << "a mixed root";
  }
}

}  // namespace
}  // namespace ostrivel::testing
