// End-to-end: `migrate` and `import` killed with SIGKILL at many points of a
// write into a Codex home that holds the user's files and config.toml: at
// random moments, right after the snapshot, part way through the writes and
// around the config.toml replacement. After each kill every file in the
// home is its old or its new content, never cut short; the next run undoes
// the killed write, leaves no temporary file and makes the home the
// uninterrupted run makes; its snapshot rolls the home back to its original
// bytes, and a snapshot the kill cut short is refused.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "support/files.hpp"
#include "support/fixture_homes.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The regular files below `root` outside .kestrove (the snapshots and the
// staging directory) with their bytes; the writer's temporary files apart.
std::map<std::string, std::string> homeFilesOf(const std::string& root,
                                               std::vector<std::string>* temps = nullptr) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (rel == ".kestrove") {
      it.disable_recursion_pending();
      continue;
    }
    if (writer::isStaleTempName(it->path().filename().string())) {
      if (temps != nullptr) temps->push_back(rel);
      continue;
    }
    if (it->is_symlink() || !it->is_regular_file()) continue;
    out[rel] = readFile(it->path().string());
  }
  return out;
}

// "rollback snapshot: <path>" in what a run printed, or "".
std::string printedSnapshot(const std::string& err) {
  const std::string marker = "rollback snapshot: ";
  const auto at = err.find(marker);
  if (at == std::string::npos) return "";
  const auto end = err.find('\n', at);
  if (end == std::string::npos) return "";  // cut off while printing
  return err.substr(at + marker.size(), end - at - marker.size());
}

enum class KillAt {
  kRandom,         // a random moment of the run
  kSnapshot,       // as soon as the snapshot is announced
  kWrites,         // part way through the writes that follow the snapshot
  kConfigRead,     // at an open of config.toml (its read, its copy, its re-check)
  kConfigReplace,  // as config.toml is renamed into place
};

struct Trial {
  KillAt at;
  int nth = 0;          // which event of its kind
  double fraction = 0;  // of the run's length, for kRandom and kWrites
};

class CrashSafety : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // On a memory file system where there is one: each snapshot flushes its
    // file system before it is marked complete, which on a busy disk costs
    // more than the rest of a trial. A kill stops the process alone, so the
    // file system under it does not change what the trials show.
    const char* tmp = std::getenv("TMPDIR");
    const std::string savedTmp = tmp != nullptr ? tmp : "";
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) {
      ::setenv("TMPDIR", "/dev/shm", 1);
    }
    dir_ = new TempDir;
    if (tmp != nullptr) {
      ::setenv("TMPDIR", savedTmp.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    // A Claude Code home large enough that a write takes a while: many
    // skills with files and a few session logs.
    fs::copy(kFullClaudeHome, *dir_ / "src", fs::copy_options::recursive);
    for (int i = 0; i < 24; ++i) {
      const std::string skill = "src/skills/bulk-" + std::to_string(i);
      dir_->write(skill + "/SKILL.md", "---\nname: bulk " + std::to_string(i) +
                                           "\ndescription: d\n---\n\n" + std::string(2000, 'k') +
                                           "\n");
      dir_->write(skill + "/ref.md", std::string(8000, 'r') + "\n");
    }
    const std::string line = "{\"n\":1,\"text\":\"" + std::string(200, 'x') + "\"}\n";
    std::string log;
    while (log.size() < 128 * 1024) log += line;
    for (int i = 0; i < 3; ++i)
      dir_->write("src/projects/-w/log-" + std::to_string(i) + ".jsonl", log);
    // The Codex home the writes go into, with files of the user's.
    fs::copy(kCodexHome, *dir_ / "original", fs::copy_options::recursive);
    dir_->write("original/skills/mine/SKILL.md", "---\nname: mine\n---\n\nMine.\n");
    original_ = new Tree(describeTree(*dir_ / "original"));
    originalFiles_ = new std::map<std::string, std::string>(homeFilesOf(*dir_ / "original"));

    const RunResult exp = runOstrivel({"export", "--from", "claude-code", "--root", *dir_ / "src",
                                       "--out", *dir_ / "bundle.json", "--include-sessions"},
                                      "", env());
    ASSERT_EQ(exp.exitCode, 0) << exp.err;

    // What an uninterrupted run of each command makes of the home, twice,
    // so that files whose bytes change from run to run are known.
    for (const bool migrate : {true, false}) {
      std::map<std::string, std::string> runs[2];
      for (auto& files : runs) {
        // The same path as the trials', which the written files name.
        const std::string target = freshTarget("target");
        const auto start = Clock::now();
        const RunResult r = runOstrivel(args(migrate, target), "", env());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The quicker of the two: on a busy machine one run can take far
        // longer than the trials' runs, and kills timed by it would mostly
        // come after their run ended.
        const auto took = Clock::now() - start;
        length_[migrate] =
            length_[migrate] == Clock::duration{} ? took : std::min(length_[migrate], took);
        files = homeFilesOf(target);
      }
      newFiles_[migrate] = new std::map<std::string, std::string>(runs[0]);
      for (const auto& [rel, bytes] : runs[0]) {
        if (runs[1][rel] != bytes) volatile_[migrate].push_back(rel);
      }
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete original_;
    delete originalFiles_;
    for (auto*& f : newFiles_) {
      delete f;
      f = nullptr;
    }
    dir_ = nullptr;
  }

  static std::map<std::string, std::optional<std::string>> env() {
    return {{"HOME", *dir_ / "home"}, {"TZ", "UTC"}};
  }

  static std::vector<std::string> args(bool migrate, const std::string& target) {
    if (migrate) {
      return {"migrate", "--from",   "claude-code", "--to",
              "codex",   "--src",    *dir_ / "src", "--dst",
              target,    "--policy", "overwrite",   "--include-sessions"};
    }
    return {"import", "--to", "codex",    "--in",     *dir_ / "bundle.json",
            "--root", target, "--policy", "overwrite"};
  }

  // A copy of the original home at `name`, replacing what stood there.
  static std::string freshTarget(const std::string& name) {
    const std::string target = *dir_ / name;
    fs::remove_all(target);
    fs::copy(*dir_ / "original", target, fs::copy_options::recursive);
    return target;
  }

  // Whether `bytes` at `rel` is a whole file of the home before or after
  // the run.
  static bool oldOrNew(bool migrate, const std::string& rel, const std::string& bytes) {
    if (const auto it = originalFiles_->find(rel);
        it != originalFiles_->end() && it->second == bytes)
      return true;
    const auto it = newFiles_[migrate]->find(rel);
    if (it == newFiles_[migrate]->end()) return false;
    if (it->second == bytes) return true;
    // A file that records its run (the time of the import) is whole when
    // it reads as JSON and has about its length.
    const auto& v = volatile_[migrate];
    const std::size_t want = it->second.size();
    return std::find(v.begin(), v.end(), rel) != v.end() && rel.ends_with(".json") &&
           bytes.size() + 64 > want && bytes.size() < want + 64 &&
           base::parseJson(bytes).has_value();
  }

  // Starts the run with its standard error in `errLog`, kills it at `t`
  // and returns whether it was still running when killed.
  static bool runAndKill(bool migrate, const std::string& target, const Trial& t,
                         const std::string& errLog) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const std::string entry = *e;
      if (const auto eq = entry.find('='); eq != std::string::npos)
        vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env()) vars[name] = *value;
    std::vector<std::string> envStore;
    for (const auto& [name, value] : vars) envStore.push_back(name + "=" + value);
    std::vector<std::string> argStore = {OSTRIVEL_BIN};
    for (const std::string& a : args(migrate, target)) argStore.push_back(a);
    std::vector<char*> argv, envp;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Emptied here, so the wait never reads what an earlier run printed.
    ::close(::open(errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // Watched before the start, so no event of the run is missed.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) return false;
    ::inotify_add_watch(watch, target.c_str(), IN_OPEN | IN_MOVED_TO);

    const pid_t pid = ::fork();
    if (pid == 0) {
      const int err = ::open(errLog.c_str(), O_WRONLY | O_APPEND);
      const int devNull = ::open("/dev/null", O_RDWR);
      ::dup2(devNull, 0);
      ::dup2(devNull, 1);
      ::dup2(err, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    const auto start = Clock::now();
    const auto length = length_[migrate];
    const auto deadline = start + length * 3 + std::chrono::seconds(5);
    int status = 0;
    bool reaped = false;
    const auto running = [&] {
      if (!reaped && ::waitpid(pid, &status, WNOHANG) == pid) reaped = true;
      return !reaped;
    };
    bool alive = true;
    switch (t.at) {
      case KillAt::kRandom: {
        const auto wait = std::chrono::duration_cast<Clock::duration>(length * t.fraction);
        while (alive && Clock::now() < start + wait) alive = running();
        break;
      }
      case KillAt::kSnapshot:
        while ((alive = running()) && printedSnapshot(readFile(errLog)).empty() &&
               Clock::now() < deadline) {
        }
        break;
      case KillAt::kWrites: {
        while ((alive = running()) && printedSnapshot(readFile(errLog)).empty() &&
               Clock::now() < deadline) {
        }
        const auto from = Clock::now();
        const auto wait = std::chrono::duration_cast<Clock::duration>(length * t.fraction);
        while (alive && Clock::now() < from + wait) alive = running();
        break;
      }
      case KillAt::kConfigRead:
      case KillAt::kConfigReplace: {
        const std::uint32_t mask = t.at == KillAt::kConfigRead ? IN_OPEN : IN_MOVED_TO;
        int seen = 0;
        alignas(inotify_event) char buf[4096];
        while (seen < t.nth && (alive = running()) && Clock::now() < deadline) {
          pollfd p{watch, POLLIN, 0};
          if (::poll(&p, 1, 1) <= 0) continue;
          const ssize_t n = ::read(watch, buf, sizeof buf);
          for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            if ((ev->mask & mask) != 0 && ev->len > 0 && std::string(ev->name) == "config.toml") {
              ++seen;
              if (seen == t.nth) break;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
          }
        }
        break;
      }
    }
    ::close(watch);
    if (!running()) {
      // The run ended before its kill: the random kills that follow are
      // timed by how long it took (the loop above saw its end at once).
      if (t.at == KillAt::kRandom)
        length_[migrate] = std::min(length_[migrate], Clock::now() - start);
      return false;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return alive && WIFSIGNALED(status);
  }

  static void runTrials(bool migrate) {
    // Random moments over the run, then the chosen points; the seed is
    // printed so that a failing sequence can be run again.
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> anywhere(0.0, 1.1);
    // The snapshot is announced at the write's first change, so what is
    // left of the run after it is well short of a whole run: kills into the
    // writes come within its first quarter.
    std::uniform_real_distribution<double> early(0.0, 0.25);
    std::vector<Trial> trials;
    for (int i = 0; i < 8; ++i) trials.push_back({KillAt::kRandom, 0, anywhere(rng)});
    trials.push_back({KillAt::kSnapshot});
    for (int i = 0; i < 3; ++i) trials.push_back({KillAt::kWrites, 0, i == 0 ? 0.0 : early(rng)});
    for (int n = 1; n <= 2; ++n) trials.push_back({KillAt::kConfigRead, n});
    trials.push_back({KillAt::kConfigReplace, 1});

    int killed = 0, killedAtRandom = 0, cutShort = 0, rolledBack = 0;
    for (std::size_t i = 0; i < trials.size(); ++i) {
      SCOPED_TRACE(std::string(migrate ? "migrate" : "import") + " trial " + std::to_string(i) +
                   " (seed " + std::to_string(seed) + ", kind " +
                   std::to_string(static_cast<int>(trials[i].at)) + ")");
      const std::string target = freshTarget("target");
      const std::string errLog = *dir_ / "err.log";
      if (runAndKill(migrate, target, trials[i], errLog)) {
        ++killed;
        if (trials[i].at == KillAt::kRandom) ++killedAtRandom;
      }

      // Whole files only: the old bytes or the new.
      std::vector<std::string> temps;
      for (const auto& [rel, bytes] : homeFilesOf(target, &temps)) {
        EXPECT_TRUE(oldOrNew(migrate, rel, bytes)) << rel << " (" << bytes.size() << " bytes)";
      }
      // A snapshot is announced only once complete; one the kill cut short
      // is refused.
      const std::string announced = printedSnapshot(readFile(errLog));
      if (!announced.empty()) {
        EXPECT_TRUE(fs::exists(announced + "/.kestrove/snapshot-complete")) << announced;
      }
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(target + "/.kestrove/rollback", ec)) {
        const std::string snap = e.path().string();
        if (fs::exists(snap + "/.kestrove/snapshot-complete")) continue;
        ++cutShort;
        const RunResult r =
            runOstrivel({"rollback", "--root", target, "--snapshot", snap}, "", env());
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("is not marked complete"), std::string::npos) << r.err;
      }

      // The next run finishes the write and leaves no temporary file.
      const RunResult next = runOstrivel(args(migrate, target), "", env());
      ASSERT_EQ(next.exitCode, 0) << next.err;
      EXPECT_EQ(tempFilesBelow(target), std::vector<std::string>{});
      for (const auto& [rel, bytes] : homeFilesOf(target)) {
        const auto& want = *newFiles_[migrate];
        EXPECT_TRUE(want.contains(rel) && oldOrNew(migrate, rel, bytes) &&
                    (bytes == want.at(rel) ||
                     std::find(volatile_[migrate].begin(), volatile_[migrate].end(), rel) !=
                         volatile_[migrate].end()))
            << "after the next run: " << rel;
      }
      EXPECT_EQ(homeFilesOf(target).size(), newFiles_[migrate]->size());

      // The original home comes back from the snapshot the killed run
      // printed, or, when the next run found that run's write unfinished
      // and undid it first (removing that snapshot), from the next run's.
      const bool undone = next.err.find(" was killed part-way: ") != std::string::npos;
      const std::string taken = undone ? printedSnapshot(next.err) : announced;
      if (!taken.empty()) {
        ++rolledBack;
        const RunResult back =
            runOstrivel({"rollback", "--root", target, "--snapshot", taken}, "", env());
        ASSERT_EQ(back.exitCode, 0) << back.err;
        EXPECT_EQ(changedPaths(describeTree(target, ".kestrove"), *original_),
                  std::vector<std::string>{})
            << next.err;
      }
    }
    // The kills must have landed while the runs were going. Those timed
    // by the run's length are the measure: on a busy machine a run often
    // ends before the test has seen the snapshot line or a config read it
    // waits for, and the run then finishes unharmed, which is checked too.
    const auto atRandom = std::count_if(trials.begin(), trials.end(),
                                        [](const Trial& t) { return t.at == KillAt::kRandom; });
    EXPECT_GE(killedAtRandom, static_cast<int>(atRandom) / 2) << killed << " kills in all";
    RecordProperty(migrate ? "migrate_trials" : "import_trials", static_cast<int>(trials.size()));
    RecordProperty(
        migrate ? "migrate_run_ms" : "import_run_ms",
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(length_[migrate]).count()));
    RecordProperty(migrate ? "migrate_killed" : "import_killed", killed);
    RecordProperty(migrate ? "migrate_cut_short_snapshots" : "import_cut_short_snapshots",
                   cutShort);
    RecordProperty(migrate ? "migrate_rollbacks" : "import_rollbacks", rolledBack);
  }

  static TempDir* dir_;
  static Tree* original_;
  static std::map<std::string, std::string>* originalFiles_;
  static std::map<std::string, std::string>* newFiles_[2];
  static std::vector<std::string> volatile_[2];
  static Clock::duration length_[2];
};

TempDir* CrashSafety::dir_ = nullptr;
Tree* CrashSafety::original_ = nullptr;
std::map<std::string, std::string>* CrashSafety::originalFiles_ = nullptr;
std::map<std::string, std::string>* CrashSafety::newFiles_[2] = {nullptr, nullptr};
std::vector<std::string> CrashSafety::volatile_[2];
Clock::duration CrashSafety::length_[2] = {};

TEST_F(CrashSafety, KilledMigrateLeavesOldOrNewFilesAndRollsBack) {
  runTrials(true);
}

TEST_F(CrashSafety, KilledImportLeavesOldOrNewFilesAndRollsBack) {
  runTrials(false);
}

}  // namespace
}  // namespace ostrivel::testing
