// End-to-end: commands killed with SIGKILL while a temporary file of theirs
// stands (an `--out` bundle, the hub's bundle, a distilled copy, a restored
// file) leave it under a name that tells it is ours and whose run is over;
// the next run of the same command removes it, so nothing stays anywhere in
// the tree.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rollback/snapshot.hpp"
#include "support/fixture_homes.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

extern char** environ;

namespace ostrivel::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> environmentWith(
    const std::map<std::string, std::optional<std::string>>& overrides) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    if (const auto eq = entry.find('='); eq != std::string::npos) {
      vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  for (const auto& [name, value] : overrides) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

struct Command {
  std::string name;
  // Lays out what the command needs below the directory; gives the tree to
  // watch for temporary files.
  std::function<std::string(const TempDir&)> setUp;
  std::function<std::vector<std::string>(const TempDir&)> args;
};

// A Claude home whose bundle is large enough to take a while to write.
void bigClaudeHome(const TempDir& dir) {
  fs::copy(kHubClaudeHome, dir / "cc", fs::copy_options::recursive);
  std::string body;
  while (body.size() < 4 * 1024 * 1024) body += "A line of the big skill's body.\n";
  dir.write("cc/skills/big/SKILL.md", "---\nname: big\ndescription: big\n---\n\n" + body);
}

TEST(KilledTemporaries, ARerunLeavesNoTemporaryFileAnywhere) {
  const std::vector<Command> commands = {
      {"export --out",
       [](const TempDir& dir) {
         bigClaudeHome(dir);
         dir.mkdir("out");
         return dir / "out";
       },
       [](const TempDir& dir) {
         return std::vector<std::string>{"export", "--from", "claude-code", "--root",
                                         dir / "cc",  "--out", dir / "out/b.json"};
       }},
      {"sync pull",
       [](const TempDir& dir) {
         bigClaudeHome(dir);
         dir.mkdir("hub");
         return dir / "hub";
       },
       [](const TempDir& dir) {
         return std::vector<std::string>{"sync",       "pull",  "--from", "claude-code",
                                         "--root",     dir / "cc", "--hub", dir / "hub"};
       }},
      {"distill apply",
       [](const TempDir& dir) {
         const std::string chunk(1 << 20, 'd');
         for (int i = 0; i < 12; ++i) {
           dir.write("home/.claude/skills/s" + std::to_string(i % 3) + "/part" +
                         std::to_string(i) + ".md",
                     chunk);
         }
         dir.write("home/.claude/CLAUDE.md", "# Mine\n");
         dir.mkdir("snap");
         return dir / "snap";
       },
       [](const TempDir& dir) {
         // A run killed before its manifest leaves `files` as it was, which
         // --overwrite then keeps; one that finished is replaced.
         return std::vector<std::string>{"distill", "apply",     "--root",     dir / "home/.claude",
                                         "--out",   dir / "snap", "--overwrite"};
       }},
      {"rollback",
       [](const TempDir& dir) {
         const std::string before(2 << 20, 'b');
         for (int i = 0; i < 6; ++i) dir.write("root/d" + std::to_string(i % 2) + "/f" + std::to_string(i), before);
         const auto snap = rollback::snapshotRoot(dir / "root");
         EXPECT_TRUE(snap && *snap);
         dir.write("snapshot-path", snap && *snap ? **snap : "");
         for (int i = 0; i < 6; ++i) dir.write("root/d" + std::to_string(i % 2) + "/f" + std::to_string(i), "after");
         return dir / "root";
       },
       [](const TempDir& dir) {
         return std::vector<std::string>{"rollback", "--root", dir / "root", "--snapshot",
                                         dir.read("snapshot-path")};
       }},
  };
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.mkdir("home");
    dir.mkdir("tmp");
    const std::vector<std::string> env =
        environmentWith({{"HOME", dir / "home"}, {"TMPDIR", dir / "tmp"},
                         {"OSTRIVEL_SYNC_HUB", std::nullopt}});
    const std::string watched = c.setUp(dir);
    std::vector<std::string> argv = {OSTRIVEL_BIN};
    for (const std::string& a : c.args(dir)) argv.push_back(a);

    // Each run is killed the moment a temporary file of its shows, or runs
    // to its end.
    int killed = 0;
    for (int round = 0; round < 12; ++round) {
      const pid_t pid = startProcess(argv, true, env);
      ASSERT_GT(pid, 0);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      int status = 0;
      bool ended = false;
      while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
          ended = true;
          break;
        }
        if (!temporariesBelow(watched).empty()) break;
      }
      if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ++killed;
      }
    }
    const RunResult r = runOstrivel(c.args(dir), "", {{"HOME", dir / "home"},
                                                      {"TMPDIR", dir / "tmp"},
                                                      {"OSTRIVEL_SYNC_HUB", std::nullopt}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(temporariesBelow(dir.path()), std::vector<std::string>{})
        << killed << " runs killed";
  }
}

}  // namespace
}  // namespace ostrivel::testing
