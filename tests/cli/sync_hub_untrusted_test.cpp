// The hub's words against a hub, a repository or a snapshot copied from
// elsewhere (rsync, tar, a USB stick, a clone) that would make a run wait for
// good or read without end: git is killed at its deadline and never reads a
// terminal, the hub's lock is free while git runs, the hub's files and the
// distill and transfer manifests are read only as regular files within a
// size limit, and a repository's hub directory is never reached through a
// link that leaves it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harnesssync/local_state.hpp"
#include "support/fixture_homes.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/shell.hpp"
#include "support/sync_hub_home.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::cli {
namespace {

namespace fs = std::filesystem;
using ostrivel::testing::describeTree;
using ostrivel::testing::EnvOverrides;
using ostrivel::testing::HttpFixtureServer;
using ostrivel::testing::HttpReply;
using ostrivel::testing::kHubClaudeHome;
using ostrivel::testing::QuietTerminal;
using ostrivel::testing::runOstrivel;
using ostrivel::testing::runOstrivelAtTerminal;
using ostrivel::testing::RunResult;
using ostrivel::testing::shell;
using ostrivel::testing::shellQuote;
using ostrivel::testing::ShellResult;
using ostrivel::testing::statusReply;
using ostrivel::testing::SyncHubHome;
using ostrivel::testing::TempDir;

// Runs every one of `runs`, four at a time, and gives their results in order.
std::vector<RunResult> untrustedRunAll(const std::vector<std::function<RunResult()>>& runs) {
  std::vector<RunResult> results(runs.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < runs.size(); i = next++) results[i] = runs[i]();
    });
  }
  for (std::thread& t : workers) t.join();
  return results;
}

std::string replaceSpaces(std::string s) {
  for (char& c : s) {
    if (c == ' ') c = '-';
  }
  return s;
}

std::string untrustedGitInit(const std::string& repo) {
  const ShellResult r = shell("git init -q -b main " + shellQuote(repo));
  EXPECT_EQ(r.status, 0) << r.out;
  return repo;
}

void untrustedMkfifo(const std::string& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

void untrustedAppend(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::app) << text;
}

// ---- git that would wait for good ------------------------------------------

// Each repository makes a plain git query wait for good: .git/HEAD a named
// pipe, or a config that includes one, or the terminal. Every word that asks
// git ends, at a terminal nobody types at, with what it can show.
TEST(HubFromElsewhere, AGitQueryThatWouldWaitForGoodEnds) {
  SyncHubHome h;
  // A terminal is the controlling one of one session at a time: one each.
  std::vector<std::unique_ptr<QuietTerminal>> terminals;
  const EnvOverrides quick = {{"OSTRIVEL_GIT_DEADLINE_MS", "1000"}};
  struct Repo {
    std::string name;
    std::function<void(const std::string&)> spoil;
    bool killed;  // waits until the deadline; else git fails at once
  };
  const std::vector<Repo> repos = {
      {"fifo-head",
       [](const std::string& r) {
         fs::remove(r + "/.git/HEAD");
         untrustedMkfifo(r + "/.git/HEAD");
       },
       true},
      {"include-fifo",
       [](const std::string& r) {
         untrustedMkfifo(r + "/.git/pipe");
         untrustedAppend(r + "/.git/config", "[include]\n\tpath = " + r + "/.git/pipe\n");
       },
       true},
      {"include-tty",
       [](const std::string& r) {
         untrustedAppend(r + "/.git/config", "[include]\n\tpath = /dev/tty\n");
       },
       false},
  };
  struct Word {
    std::vector<std::string> args;
    bool hubMade;  // the hub exists when git is asked
    std::string out;
  };
  const std::vector<Word> words = {
      {{"hub"}, false, "git: none detected for hub path\n"},
      {{"auto", "status"}, false, "auto sync: disabled (hub="},
      {{"pull", "--from", "claude", "--root", kHubClaudeHome},
       true,
       "pulled claude-code harness into central sync hub: "},
  };
  std::vector<std::function<RunResult()>> runs;
  std::vector<std::string> expectedErr;
  for (const Repo& repo : repos) {
    for (const Word& word : words) {
      const std::string dir = untrustedGitInit(h.dir / (repo.name + "-" + word.args[0]));
      repo.spoil(dir);
      std::vector<std::string> args = {"sync"};
      args.insert(args.end(), word.args.begin(), word.args.end());
      args.insert(args.end(), {"--repo", dir});
      terminals.push_back(std::make_unique<QuietTerminal>());
      // A git that fails at once is given the usual deadline, which a slow
      // start on a busy machine never reaches.
      const EnvOverrides env = repo.killed ? quick : EnvOverrides{};
      runs.emplace_back([terminal = terminals.back().get(), args, env] {
        return runOstrivelAtTerminal(*terminal, args, env);
      });
      const std::string asked = word.hubMade ? dir + "/.ostrivel/harness-sync" : dir;
      expectedErr.push_back(repo.killed ? "warning: git rev-parse --show-toplevel in " + asked +
                                              " did not finish within 1 s and was killed; git "
                                              "was asked nothing more\n"
                                        : "");
    }
  }
  const auto started = std::chrono::steady_clock::now();
  const std::vector<RunResult> results = untrustedRunAll(runs);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Repo& repo = repos[i / words.size()];
    const Word& word = words[i % words.size()];
    SCOPED_TRACE(repo.name + ": sync " + word.args[0]);
    EXPECT_EQ(results[i].exitCode, 0) << results[i].err;
    EXPECT_EQ(results[i].err, expectedErr[i]);
    EXPECT_NE(results[i].out.find(word.out), std::string::npos) << results[i].out;
    EXPECT_EQ(results[i].out.find("git: /"), std::string::npos) << results[i].out;
  }
}

// git runs with no terminal to reach: its standard input is not one, it has
// no controlling terminal, and its prompts are off.
TEST(HubFromElsewhere, GitRunsWithoutATerminal) {
  SyncHubHome h;
  QuietTerminal terminal;
  const std::string log = h.dir / "git.log";
  h.dir.write("bin/git",
              "#!/bin/sh\n{ echo \"prompt=$GIT_TERMINAL_PROMPT\"; [ -t 0 ] && echo 'stdin is a "
              "terminal'; (exec 3</dev/tty) 2>/dev/null && echo 'terminal reachable'; } >> " +
                  shellQuote(log) + "\nexit 1\n",
              0755);
  const RunResult r =
      runOstrivelAtTerminal(terminal, {"sync", "hub", "--hub", h.hub()},
                            {{"PATH", h.dir / "bin" + ":" + std::string(std::getenv("PATH"))},
                             {"GIT_TERMINAL_PROMPT", "1"}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(h.dir.read("git.log"), "prompt=0\n");
}

// A pull whose git waits has written the hub and let go of its lock: another
// run can take the hub at once.
TEST(HubFromElsewhere, APullLetsGoOfTheHubBeforeGitIsAsked) {
  SyncHubHome h;
  const std::string repo = untrustedGitInit(h.dir / "repo");
  untrustedMkfifo(repo + "/.git/pipe");
  untrustedAppend(repo + "/.git/config", "[include]\n\tpath = " + repo + "/.git/pipe\n");
  const std::string hub = repo + "/.ostrivel/harness-sync";
  std::atomic<bool> ended{false};
  RunResult pull;
  std::thread run([&] {
    pull =
        runOstrivel({"sync", "pull", "--from", "claude", "--root", kHubClaudeHome, "--repo", repo},
                    "", {{"OSTRIVEL_GIT_DEADLINE_MS", "4000"}});
    ended = true;
  });
  // The manifest is the last file the pull writes before it asks git.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(hub + "/ostrivel-harness-sync.json") && !ended &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto lock = harnesssync::LockHub(hub, std::chrono::milliseconds(1500));
  const bool stillRunning = !ended;
  EXPECT_TRUE(lock) << lock.error().message;
  EXPECT_TRUE(stillRunning) << "the pull ended before its git query was killed";
  lock = base::FileLock();
  run.join();
  EXPECT_EQ(pull.exitCode, 0) << pull.err;
  EXPECT_NE(pull.err.find(" did not finish within 4 s and was killed"), std::string::npos)
      << pull.err;
  // And the hub is free for the next run.
  EXPECT_TRUE(harnesssync::LockHub(hub, std::chrono::milliseconds(0)));
}

// ---- transports of a partial clone -------------------------------------------

// One way a repository's config makes a fetch run a program of its own: the
// promisor remote's URL and the settings beside it. Each also allows its
// protocol in the repository's config.
struct FetchVector {
  std::string name;
  std::string url;
  std::vector<std::pair<std::string, std::string>> config;
};

// A hub repository that is a partial clone lacking the tree of its HEAD: a
// plain `git status` fetches the tree from the promisor remote, through the
// program the repository names. None of the hub's words that ask git runs
// it, and each still shows the repository's state.
TEST(HubFromElsewhere, NoGitQueryReachesATransportOrAHelper) {
  SyncHubHome h;
  // An http remote that asks for credentials, so that git consults the
  // credential helper and then the askpass program.
  HttpFixtureServer server;
  HttpReply askCredentials = statusReply(401);
  askCredentials.headers = {{"WWW-Authenticate", "Basic realm=\"hub\""}};
  server.route("/hub.git/info/refs", askCredentials);

  const std::string src = untrustedGitInit(h.dir / "src");
  h.dir.write("src/AGENTS.md", "shared\n");
  const std::string bare = h.dir / "bare.git";
  ASSERT_EQ(shell("git -C " + shellQuote(src) + " add -A && git -C " + shellQuote(src) +
                  " -c user.email=t@example.test -c user.name=t commit -qm one && git clone -q " +
                  "--bare " + shellQuote(src) + " " + shellQuote(bare) + " && git -C " +
                  shellQuote(bare) + " config uploadpack.allowFilter true")
                .status,
            0);
  h.dir.mkdir("markers");
  // A program that leaves a marker and fails, so the tree stays missing and
  // every later query would fetch again.
  const auto program = [&](const std::string& name) {
    h.dir.write("bin/" + name,
                "#!/bin/sh\ntouch " + shellQuote(h.dir / ("markers/" + name)) + "\nexit 1\n", 0755);
    return h.dir / ("bin/" + name);
  };
  const std::vector<FetchVector> vectors = {
      {"upload-pack",
       "file://" + bare,
       {{"remote.origin.uploadpack", program("upload-pack")}, {"protocol.file.allow", "always"}}},
      {"ssh-command",
       "ssh://127.0.0.1/hub.git",
       {{"core.sshCommand", program("ssh-command")}, {"protocol.ssh.allow", "always"}}},
      {"ext-url", "ext::" + program("ext-url") + " %S", {{"protocol.ext.allow", "always"}}},
      {"credential-helper",
       server.url() + "/hub.git",
       {{"credential.helper", program("credential-helper")}, {"protocol.http.allow", "always"}}},
      {"askpass", server.url() + "/hub.git", {{"core.askPass", program("askpass")}}},
      {"git-proxy",
       "git://127.0.0.1/hub.git",
       {{"core.gitProxy", program("git-proxy")}, {"protocol.git.allow", "always"}}},
  };
  const auto marked = [&](const std::string& name) {
    const bool there = fs::exists(h.dir / ("markers/" + name));
    fs::remove(h.dir / ("markers/" + name));
    return there;
  };
  for (const FetchVector& v : vectors) {
    const std::string q = shellQuote(h.dir / v.name);
    std::string setup = "git clone -q --filter=tree:0 --no-checkout " +
                        shellQuote("file://" + bare) + " " + q + " && git -C " + q +
                        " config remote.origin.url " + shellQuote(v.url);
    for (const auto& [key, value] : v.config) {
      setup += " && git -C " + q + " config " + key + " " + shellQuote(value);
    }
    ASSERT_EQ(shell(setup).status, 0) << v.name;
    // The fixture is hostile: git itself, asked plainly, runs the program.
    (void)shell("GIT_TERMINAL_PROMPT=0 git -C " + q + " status --porcelain");
    EXPECT_TRUE(marked(v.name)) << v.name << ": the fixture's program does not run";
  }
  const std::size_t plainRequests = server.requests().size();

  const auto runVector = [&](const FetchVector& v) {
    const std::string repo = h.dir / v.name;
    const std::string shows = "git: " + repo + " branch=main head=";
    struct Step {
      std::vector<std::string> args;
      std::string shows;
    };
    for (const Step& step : std::vector<Step>{
             {{"hub", "--repo", repo}, shows},
             {{"pull", "--from", "claude", "--root", kHubClaudeHome, "--repo", repo}, shows},
             {{"auto", "enable", "--repo", repo, "--from", "claude", "--root", kHubClaudeHome,
               "--to", "codex", "--roots", "codex=" + h.dir / ("codex-" + v.name)},
              "auto sync enabled\n"},
             {{"auto", "status", "--repo", repo}, "auto sync: enabled"},
             {{"auto", "run", "--repo", repo}, shows},
         }) {
      std::vector<std::string> args = {"sync"};
      args.insert(args.end(), step.args.begin(), step.args.end());
      const RunResult r = runOstrivel(args, "", {{"OSTRIVEL_GIT_DEADLINE_MS", "10000"}});
      const std::string what = v.name + ": sync " + step.args[0] + " " + step.args[1];
      EXPECT_EQ(r.exitCode, 0) << what << ": " << r.err;
      EXPECT_EQ(r.err.find("did not finish"), std::string::npos) << what << ": " << r.err;
      EXPECT_NE(r.out.find(step.shows), std::string::npos) << what << ": " << r.out;
      EXPECT_FALSE(marked(v.name)) << what << " ran the repository's program";
    }
  };
  std::vector<std::thread> runs;
  for (const FetchVector& v : vectors) runs.emplace_back(runVector, std::cref(v));
  for (std::thread& t : runs) t.join();
  EXPECT_EQ(server.requests().size(), plainRequests) << server.allHeaderText();
}

// The hub path alone decides which repository git is asked about: variables
// that point git elsewhere, as a hook of another repository has them set,
// are not passed on.
TEST(HubFromElsewhere, GitIsAskedAboutTheHubRepositoryWhateverTheEnvironmentPointsAt) {
  SyncHubHome h;
  std::string repo, other;
  for (const std::string name : {"repo", "other"}) {
    const std::string dir = untrustedGitInit(h.dir / name);
    ASSERT_EQ(shell("git -C " + shellQuote(dir) + " -c user.email=t@example.test -c user.name=t " +
                    "commit -q --allow-empty -m one")
                  .status,
              0);
    (name == "repo" ? repo : other) = dir;
  }
  ASSERT_EQ(shell("git -C " + shellQuote(other) + " checkout -q -b elsewhere").status, 0);
  const RunResult r = runOstrivel({"sync", "hub", "--repo", repo}, "",
                                  {{"GIT_DIR", other + "/.git"},
                                   {"GIT_WORK_TREE", other},
                                   {"GIT_INDEX_FILE", other + "/.git/index"},
                                   {"GIT_COMMON_DIR", other + "/.git"}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("git: " + repo + " branch=main"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(other), std::string::npos) << r.out;
}

// ---- the hub's files ---------------------------------------------------------

// Each hub file that is a named pipe or a link to /dev/zero (as a hub copied
// or cloned from elsewhere may hold) stops every word that reads it at once,
// with a message that names the file; so does one over its size limit, or a
// link that leads out of the hub.
TEST(HubFromElsewhere, HubFilesAreReadOnlyAsRegularFilesWithinTheirLimits) {
  SyncHubHome h;
  const std::string pulled = h.hub();
  ASSERT_EQ(
      runOstrivel({"sync", "pull", "--from", "claude", "--root", kHubClaudeHome, "--hub", pulled})
          .exitCode,
      0);
  h.dir.write("outside.json", "{}\n");
  struct Kind {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string what;  // after "<path>: "
  };
  const std::vector<Kind> kinds = {
      {"fifo", untrustedMkfifo, "a named pipe, not a regular file"},
      {"zero", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
       "a character device, not a regular file"},
      {"outside",
       [&h](const std::string& p) {
         ASSERT_EQ(::symlink((h.dir / "outside.json").c_str(), p.c_str()), 0);
       },
       ""},
      {"large",
       [](const std::string& p) {
         // Sparse: no disk is used, and nothing is read.
         std::ofstream(p).close();
         ASSERT_EQ(::truncate(p.c_str(), std::int64_t{4} << 30 | 1), 0);
       },
       ""},
  };
  const std::string manifest = "ostrivel-harness-sync.json";
  const std::string bundle = "bundle.json";
  const std::string recipe = "auto-sync.json";
  const std::vector<std::string> reading = {"hub", "plan-push", "push", "apply-hub", "auto status"};
  // Which words each kind is tried with, per file: a pipe with every word
  // that reads the file, the others with one or two, as one helper reads all.
  const auto everyWord = [&](const std::string& file) {
    return file == recipe ? std::vector<std::string>{"hub", "auto status", "auto run"} : reading;
  };
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> tried;
  for (const std::string& file : {manifest, bundle, recipe}) {
    for (const std::string& word : everyWord(file)) tried["fifo"].emplace_back(file, word);
    tried["zero"].emplace_back(file, "hub");
  }
  tried["zero"].emplace_back(bundle, "push");
  tried["outside"] = {{manifest, "hub"}};
  tried["large"] = {{manifest, "hub"}, {bundle, "push"}};
  std::vector<std::function<RunResult()>> runs;
  std::vector<std::string> expected;
  std::vector<std::string> names;
  for (const Kind& kind : kinds) {
    for (const auto& [file, word] : tried[kind.name]) {
      const std::string hub = h.dir / (kind.name + "-" + file + "-" + replaceSpaces(word));
      fs::copy(pulled, hub, fs::copy_options::recursive);
      fs::remove(hub + "/" + file);
      const std::string path = hub + "/" + file;
      kind.make(path);
      std::string what = kind.what;
      if (kind.name == "outside") what = "reached through a link that leaves " + hub;
      if (kind.name == "large") {
        what = std::string("4294967297 bytes, over the ") + (file == bundle ? "4 GiB" : "16 MiB") +
               " limit";
      }
      std::vector<std::string> args = {"sync"};
      if (word == "auto status" || word == "auto run") {
        args.insert(args.end(), {"auto", word.substr(5), "--hub", hub});
      } else if (word == "apply-hub") {
        args.insert(args.end(),
                    {"apply-hub", "--in", hub, "--to", "codex", "--root", h.dir / "codex"});
      } else if (word == "hub") {
        args.insert(args.end(), {"hub", "--hub", hub});
      } else {
        args.insert(args.end(), {word, "--hub", hub, "--to", "codex", "--root", h.dir / "codex"});
      }
      runs.emplace_back([args] { return runOstrivel(args); });
      expected.push_back("sync " + word + " failed: " + path + ": " + what + "\n");
      names.push_back(kind.name + " " + file + ": sync " + word);
    }
  }
  const std::vector<RunResult> results = untrustedRunAll(runs);
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(results[i].exitCode, 1);
    EXPECT_EQ(results[i].err, expected[i]);
    EXPECT_EQ(results[i].out, "");
  }
  EXPECT_FALSE(fs::exists(h.dir / "codex"));
  // A link that stays inside the hub is read as before.
  const std::string linked = h.dir / "linked";
  fs::copy(pulled, linked, fs::copy_options::recursive);
  fs::rename(linked + "/bundle.json", linked + "/stored.json");
  ASSERT_EQ(::symlink("stored.json", (linked + "/bundle.json").c_str()), 0);
  const RunResult r = runOstrivel({"sync", "hub", "--hub", linked});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("bundle: ready (ostrivel.harness-sync.v1 from claude-code)"),
            std::string::npos)
      << r.out;
}

// A distill snapshot's and a transfer directory's manifest alike.
TEST(HubFromElsewhere, SnapshotAndTransferManifestsAreReadOnlyAsRegularFilesWithinTheirLimits) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string manifest;
    std::function<void(const std::string&)> make;
    std::string error;  // after the manifest's path
  };
  const auto zero = [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); };
  const auto large = [](const std::string& p) {
    std::ofstream(p).close();
    ASSERT_EQ(::truncate(p.c_str(), (std::int64_t{512} << 20) + 1), 0);
  };
  const std::vector<Case> cases = {
      {{"distill", "verify", "--bundle"},
       "ostrivel-distill.json",
       untrustedMkfifo,
       ": a named pipe, not a regular file"},
      {{"distill", "verify", "--bundle"},
       "ostrivel-distill.json",
       zero,
       ": refusing to follow symbolic link"},
      {{"distill", "verify", "--bundle"},
       "ostrivel-distill.json",
       large,
       ": 536870913 bytes, over the 512 MiB limit"},
      {{"sync", "plan", "--root", dir / "codex", "--in"},
       "ostrivel-sync.json",
       large,
       ": 536870913 bytes, over the 512 MiB limit"},
  };
  std::vector<std::function<RunResult()>> runs;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string snap = dir / ("snap-" + std::to_string(i));
    fs::create_directories(snap + "/files");
    const std::string path = snap + "/" + c.manifest;
    c.make(path);
    std::vector<std::string> args = c.args;
    args.push_back(snap);
    runs.emplace_back([args] { return runOstrivel(args); });
    const std::string context = c.args[0] + " " + c.args[1] + " failed: ";
    expected.push_back(c.error.starts_with(": refusing")
                           ? context + "refusing to follow symbolic link " + path + "\n"
                           : context + path + c.error + "\n");
  }
  const std::vector<RunResult> results = untrustedRunAll(runs);
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(cases[i].args[0] + " " + cases[i].args[1] + " " + std::to_string(i));
    EXPECT_EQ(results[i].exitCode, 1);
    EXPECT_EQ(results[i].err, expected[i]);
  }
}

// ---- the hub directory of a repository ------------------------------------

// A repository from elsewhere whose hub directory (or .ostrivel) is a
// committed link out of it is refused before anything is written there; a
// link that stays inside is followed.
TEST(HubFromElsewhere, ARepositoryHubReachedThroughALinkOutOfItIsRefused) {
  SyncHubHome h;
  h.dir.write("elsewhere/bundle.json", "precious\n");
  h.dir.write("elsewhere/harness-sync/bundle.json", "precious too\n");
  const std::string elsewhere = h.dir / "elsewhere";
  const auto before = describeTree(elsewhere);
  struct Case {
    std::string name, link, target;
  };
  const std::vector<Case> cases = {
      {"hub-link", ".ostrivel/harness-sync", elsewhere},
      {"ostrivel-link", ".ostrivel", elsewhere},
      {"dangling", ".ostrivel/harness-sync", h.dir / "nowhere"},
      {"relative", ".ostrivel/harness-sync", "../../elsewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string repo = h.dir / c.name;
    h.dir.symlink(c.target, c.name + "/" + c.link);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"pull", "--from", "claude", "--root", kHubClaudeHome, "--repo", repo},
             {"hub", "--repo", repo}}) {
      std::vector<std::string> full = {"sync"};
      full.insert(full.end(), args.begin(), args.end());
      const RunResult r = runOstrivel(full);
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_EQ(r.err, "sync " + args[0] + " failed: refusing hub directory " + repo +
                           "/.ostrivel/harness-sync: reached through a link that leaves the "
                           "repository " +
                           repo + "\n");
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(describeTree(elsewhere), before);
  EXPECT_FALSE(fs::exists(h.dir / "nowhere"));

  const std::string repo = h.dir / "inside";
  h.dir.mkdir("inside/hubs/main");
  h.dir.symlink("../hubs/main", "inside/.ostrivel/harness-sync");
  const RunResult r =
      runOstrivel({"sync", "pull", "--from", "claude", "--root", kHubClaudeHome, "--repo", repo});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(repo + "/hubs/main/bundle.json"));
}

}  // namespace
}  // namespace ostrivel::cli
