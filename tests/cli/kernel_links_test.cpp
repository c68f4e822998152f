// Links to the kernel's files in a home or a cloned repository (git keeps
// links): /proc/self/environ holds the program's own environment, keys and
// all, /proc/self/pagemap reads on for hundreds of gigabytes though it shows
// as an empty regular file, and /dev/zero never ends. Every reader, the hub's
// pull and the MCP export tool pass each over with a warning; no value of
// the environment reaches any output, and the run stays small. Each run is
// bounded (an address-space limit, or the sanitizer's allocation limit in a
// sanitized build, and a time limit), so a reader that reads one anyway
// fails here instead of taking the machine's memory.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/python.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAsanBuild = true;
#else
constexpr bool kAsanBuild = false;
#endif

// The value every child gets in its environment, under a name of its own and
// as the API key the MCP server once handed out.
constexpr const char* kEnvMarker = "kernel-link-marker-3f9c2a";

// The most a run here may hold: the sanitized binary alone takes about 90 MiB.
constexpr long long kPeakBytes = std::int64_t{320} << 20;

struct LimitedRun {
  int exitCode = -1;  // -9 when the time limit ended it
  std::string out, err;
  long long peakBytes = 0;
};

// One run of a binary (the first of `argv`) with `stdinText`, HOME at
// `home`, the marker in its environment, and its memory held to
// `limitBytes`: the address space, or for a binary built with the address
// sanitizer (`asanBinary`), whose own reservations take terabytes of address
// space, the largest single allocation, past which it aborts (a read that
// grows without end doubles its buffer until it gets there).
struct LimitedCommand {
  std::vector<std::string> argv;
  std::string home;
  long long limitBytes = kPeakBytes * 3;
  std::string stdinText;
  bool asanBinary = kAsanBuild;
};

// Runs `commands`, four at a time, each for at most 60 s, and gives each one's
// outcome with the peak of its own resident set. The description of the
// runs, which holds the marker, stays in a directory of its own.
std::vector<LimitedRun> runLimitedAll(const std::vector<LimitedCommand>& commands) {
  nlohmann::json list = nlohmann::json::array();
  for (const LimitedCommand& s : commands) {
    nlohmann::json command;
    command["argv"] = s.argv;
    if (!s.asanBinary) {
      command["argv"] = {"prlimit", "--as=" + std::to_string(s.limitBytes), "--"};
      for (const std::string& a : s.argv) command["argv"].push_back(a);
    }
    command["stdin"] = s.stdinText;
    command["env"] = {{"HOME", s.home},
                      {"OSTRIVEL_TEST_MARKER", kEnvMarker},
                      {"ANTHROPIC_API_KEY", std::string("sk-ant-") + kEnvMarker}};
    if (s.asanBinary) {
      command["env"]["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1:quarantine_size_mb=0:" +
                                       std::string("max_allocation_size_mb=") +
                                       std::to_string(s.limitBytes >> 20);
    }
    list.push_back(std::move(command));
  }
  const TempDir runner;
  runner.write("runs.json", list.dump());
  const nlohmann::json got = runPythonJson(runner,
                                           R"(import json, os, subprocess, sys, tempfile, threading
from concurrent.futures import ThreadPoolExecutor
def run(command):
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen(command["argv"], stdin=subprocess.PIPE, stdout=out, stderr=err,
                             env=dict(os.environ, **command["env"]))
        timer = threading.Timer(60, p.kill)
        timer.start()
        try:
            p.stdin.write(command["stdin"].encode())
            p.stdin.close()
        except BrokenPipeError:
            pass
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        killed = not timer.is_alive()
        timer.cancel()
        out.seek(0)
        err.seek(0)
        return {"rc": -9 if killed else p.returncode,
                "out": out.read().decode("utf-8", "replace"),
                "err": err.read().decode("utf-8", "replace"), "kib": usage.ru_maxrss}
with ThreadPoolExecutor(4) as pool:
    print(json.dumps(list(pool.map(run, json.load(open(sys.argv[1]))))))
)",
                                           {runner / "runs.json"}, "limited.py");
  std::vector<LimitedRun> runs(commands.size());
  if (!got.is_array() || got.size() != commands.size()) return runs;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    runs[i].exitCode = got[i]["rc"].get<int>();
    runs[i].out = got[i]["out"].get<std::string>();
    runs[i].err = got[i]["err"].get<std::string>();
    runs[i].peakBytes = got[i]["kib"].get<long long>() * 1024;
  }
  return runs;
}

LimitedRun runLimited(const LimitedCommand& command) {
  return runLimitedAll({command})[0];
}

// The paths of the regular files below `root` that hold the marker; links
// are never followed, so none of the kernel's files is read here.
std::vector<std::string> filesWithMarker(const std::string& root) {
  std::vector<std::string> found;
  if (!fs::exists(root)) return found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!fs::is_regular_file(e.symlink_status())) continue;
    std::ifstream f(e.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (text.find(kEnvMarker) != std::string::npos) found.push_back(e.path().string());
  }
  return found;
}

// Where a link may point.
struct LinkTarget {
  const char* name;
  const char* path;
};
const std::vector<LinkTarget> kLinkTargets = {
    {"environ", "/proc/self/environ"},
    {"pagemap", "/proc/self/pagemap"},
    {"zero", "/dev/zero"},
};

// A run is sound when it ended well within its bounds and nothing it printed
// or wrote below `dir` holds the marker.
void expectSound(const LimitedRun& r, const TempDir& dir) {
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find(kEnvMarker), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find(kEnvMarker), std::string::npos) << r.err;
  EXPECT_EQ(filesWithMarker(dir.path()), std::vector<std::string>{});
  EXPECT_LT(r.peakBytes, kPeakBytes) << "peak " << (r.peakBytes >> 20) << " MiB";
}

void expectWarned(const LimitedRun& r, const std::vector<std::string>& warnings) {
  EXPECT_NE(r.err.find("warnings:\n"), std::string::npos) << r.err;
  for (const std::string& w : warnings) {
    EXPECT_NE(r.err.find("  - " + w + "\n"), std::string::npos) << w << "\n" << r.err;
  }
}

// One reader's home: real files so that it has something to read, and the
// paths below its root where the links go in place of its main file and of
// one of its item files.
struct KernelReaderCase {
  std::string tool;
  std::vector<std::pair<std::string, std::string>> files;
  std::string main;  // the main instruction file
  std::string item;  // a skill file, rule, memory or config file; "" for none
};

const std::string kLinkedSkill = "---\nname: s\ndescription: Deploys.\n---\nDeploy with care.\n";

const std::vector<KernelReaderCase> kKernelReaders = {
    {"claude-code", {{"skills/s/SKILL.md", kLinkedSkill}}, "CLAUDE.md", "skills/s/notes.md"},
    {"codex", {{"skills/s/SKILL.md", kLinkedSkill}}, "AGENTS.md", "skills/s/notes.md"},
    {"cursor", {{".cursor/rules/real.mdc", "Use tabs.\n"}}, ".cursorrules", ".cursor/rules/x.mdc"},
    {"continue", {{"rules/real.md", "Use tabs.\n"}}, "config.json", "rules/x.md"},
    {"openclaw", {{"skills/s/SKILL.md", kLinkedSkill}}, "OPENCLAW.md", "skills/s/notes.md"},
    {"goose", {{"recipes/real.md", "# Real\n\nDo it.\n"}}, "GOOSE.md", "recipes/x.md"},
    {"zed", {}, "KESTROVE-CONTEXT.md", "settings.json"},
    {"aider", {}, "CONVENTIONS.md", ".aider.conf.yml"},
    {"cline", {}, ".clinerules", "cline-mcp.json"},
    {"roo", {}, ".roorules", "roo-mcp.json"},
    {"chatgpt", {}, "CHATGPT-CUSTOM-INSTRUCTIONS.md", "CHATGPT-MEMORY.md"},
    {"claude-ai", {}, "CLAUDE-AI-PROJECT.md", ""},
};

// The warning a reader gives for the link at `path`, `rel` below its root.
std::string skippedNote(const std::string& tool, const std::string& rel, const std::string& path) {
  if (tool == "claude-code" && rel == "CLAUDE.md") {
    return "CLAUDE.md: read " + path + ": not a regular file";
  }
  return "skipped " + path + ": not a regular file";
}

// What one run of a test is to show.
struct LinkCheck {
  std::string name;
  std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
  LimitedCommand command;
  std::vector<std::string> warnings;  // on standard error
};

// Runs every check's command and gives the runs in the same order.
std::vector<LimitedRun> runChecks(const std::vector<LinkCheck>& checks) {
  std::vector<LimitedCommand> commands;
  for (const LinkCheck& c : checks) commands.push_back(c.command);
  return runLimitedAll(commands);
}

// A new check named `name` whose home holds a skill in `root`/skills/s and a
// link to `target` at each of `links` below `root`.
LinkCheck& addCheck(std::vector<LinkCheck>& checks, std::string name, const std::string& root,
                    const char* target, const std::vector<std::string>& links) {
  LinkCheck& check = checks.emplace_back();
  check.name = std::move(name);
  check.dir->write("home/" + root + "/skills/s/SKILL.md", kLinkedSkill);
  for (const std::string& rel : links) check.dir->symlink(target, "home/" + root + "/" + rel);
  return check;
}

TEST(KernelLinks, EveryReaderSkipsThemWithAWarning) {
  std::vector<LinkCheck> checks;
  for (const KernelReaderCase& c : kKernelReaders) {
    for (const LinkTarget& t : kLinkTargets) {
      LinkCheck& check = checks.emplace_back();
      check.name = c.tool + " " + t.name;
      const TempDir& dir = *check.dir;
      for (const auto& [rel, text] : c.files) dir.write("home/" + rel, text);
      for (const std::string& rel : {c.main, c.item}) {
        if (rel.empty()) continue;
        dir.symlink(t.path, "home/" + rel);
        check.warnings.push_back(skippedNote(c.tool, rel, dir / ("home/" + rel)));
      }
      check.command = {{ostrivelBinary().path, "export", "--from", c.tool, "--root", dir / "home",
                        "--out", dir / "b.json"},
                       dir / "home"};
    }
  }
  const std::vector<LimitedRun> runs = runChecks(checks);
  for (std::size_t i = 0; i < checks.size(); ++i) {
    SCOPED_TRACE(checks[i].name);
    expectSound(runs[i], *checks[i].dir);
    expectWarned(runs[i], checks[i].warnings);
    EXPECT_TRUE(checks[i].dir->exists("b.json"));
  }
}

// Migrate leaves the skill's files on disk for the writer to copy: the link
// is refused where the file to copy is chosen, long before the copy. The
// hub's pull reads the harness as export does, and keeps the reader's
// warnings in its manifest. Over MCP the bundle goes back to the client: the
// server's own environment must never be in it.
TEST(KernelLinks, MigrateSyncPullAndTheMcpExportToolCarryNoneOfThem) {
  std::vector<LinkCheck> checks;
  for (const LinkTarget& t : kLinkTargets) {
    {
      LinkCheck& check = addCheck(checks, std::string("migrate ") + t.name, ".claude", t.path,
                                  {"skills/s/notes.md", "memory/linked.md", "agents/a.md"});
      const TempDir& dir = *check.dir;
      dir.write("home/.claude/memory/real.md", "---\nname: real\n---\nReal memory.\n");
      for (const std::string rel : {"skills/s/notes.md", "memory/linked.md", "agents/a.md"}) {
        check.warnings.push_back("skipped " + dir / ("home/.claude/" + rel) +
                                 ": not a regular file");
      }
      check.command = {{ostrivelBinary().path, "migrate", "--from", "claude-code", "--to", "codex"},
                       dir / "home"};
    }
    {
      LinkCheck& check = addCheck(checks, std::string("sync pull ") + t.name, ".claude", t.path,
                                  {"CLAUDE.md", "skills/s/notes.md"});
      const TempDir& dir = *check.dir;
      check.command = {{ostrivelBinary().path, "sync", "pull", "--from", "claude", "--root",
                        dir / "home/.claude", "--hub", dir / "hub"},
                       dir / "home"};
    }
    {
      LinkCheck& check = addCheck(checks, std::string("mcp ") + t.name, ".codex", t.path,
                                  {"AGENTS.md", "skills/s/notes.md"});
      const TempDir& dir = *check.dir;
      dir.symlink(t.path, "home/.claude/CLAUDE.md");
      check.command = {{ostrivelBinary().path, "mcp"}, *check.dir / "home"};
      check.command.stdinText =
          R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kestrove_export","arguments":{"tool":"codex"}}})"
          "\n"
          R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kestrove_export","arguments":{"tool":"claude-code"}}})"
          "\n";
    }
  }
  const std::vector<LimitedRun> runs = runChecks(checks);
  for (std::size_t i = 0; i < checks.size(); ++i) {
    SCOPED_TRACE(checks[i].name);
    const LimitedRun& r = runs[i];
    const TempDir& dir = *checks[i].dir;
    expectSound(r, dir);
    if (checks[i].name.starts_with("migrate")) {
      expectWarned(r, checks[i].warnings);
      EXPECT_TRUE(dir.exists("home/.codex/skills/s/SKILL.md"));
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "home/.codex/skills/s/notes.md")));
    } else if (checks[i].name.starts_with("sync pull")) {
      ASSERT_TRUE(dir.exists("hub/bundle.json"));
      const std::string manifest = dir.read("hub/ostrivel-harness-sync.json");
      EXPECT_NE(manifest.find("read " + dir / "home/.claude/CLAUDE.md" + ": not a regular file"),
                std::string::npos)
          << manifest;
      EXPECT_NE(manifest.find("skipped " + dir / "home/.claude/skills/s/notes.md" +
                              ": not a regular file"),
                std::string::npos)
          << manifest;
    } else {
      EXPECT_NE(r.out.find("skipped " + dir / "home/.codex/AGENTS.md" + ": not a regular file"),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("read " + dir / "home/.claude/CLAUDE.md" + ": not a regular file"),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("Deploy with care."), std::string::npos) << r.out;
    }
  }
}

// A file over the readers' limit is skipped with a note that names the limit,
// before a byte of it is read. The files are sparse: no disk is used.
TEST(KernelLinks, AFileOverTheLimitIsSkippedWithANoteNamingIt) {
  TempDir dir;
  const auto sparse = [&](const std::string& rel) {
    dir.write(rel, "");
    ASSERT_EQ(::truncate((dir / rel).c_str(), (std::int64_t{4} << 30) + 1), 0);
  };
  sparse("claude/CLAUDE.md");
  sparse("claude/memory/huge.md");
  dir.write("claude/memory/small.md", "---\nname: small\n---\nKept.\n");
  sparse("aider/CONVENTIONS.md");
  const std::string over = ": 4294967297 bytes, over the 4 GiB limit";
  const std::vector<std::vector<std::string>> warnings = {
      {"CLAUDE.md: read " + dir / "claude/CLAUDE.md" + over,
       "skipped " + dir / "claude/memory/huge.md" + over},
      {"skipped " + dir / "aider/CONVENTIONS.md" + over},
  };
  const std::vector<LimitedRun> runs = runLimitedAll({
      {{ostrivelBinary().path, "export", "--from", "claude-code", "--root", dir / "claude", "--out",
        dir / "claude.json"},
       dir.path()},
      {{ostrivelBinary().path, "export", "--from", "aider", "--root", dir / "aider", "--out",
        dir / "aider.json"},
       dir.path()},
  });
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].exitCode, 0) << runs[i].err;
    EXPECT_LT(runs[i].peakBytes, kPeakBytes) << "peak " << (runs[i].peakBytes >> 20) << " MiB";
    expectWarned(runs[i], warnings[i]);
  }
  EXPECT_NE(dir.read("claude.json").find("Kept."), std::string::npos);
}

// Under memory pressure a memory the reader cannot hold fails the migrate
// (exit 1, nothing written) instead of going missing from a run that says
// "migrated". An address-space limit needs a binary built without the
// address sanitizer, which reserves terabytes at its start and turns a
// failed allocation into an abort: the build's own when it is such a one,
// else the one OSTRIVEL_PLAIN_BIN names (scripts/test gives its Release
// build).
TEST(MemoryPressure, AMemoryTheReaderCannotHoldFailsTheMigrate) {
  std::string bin = ostrivelBinary().path;
  if (kAsanBuild) {
    const char* plain = std::getenv("OSTRIVEL_PLAIN_BIN");
    if (plain == nullptr || *plain == '\0') {
      GTEST_SKIP() << "needs OSTRIVEL_PLAIN_BIN, a binary built without the address sanitizer";
    }
    bin = plain;
  }
  TempDir dir;
  const std::string big = dir / "home/.claude/memory/big.md";
  dir.write("home/.claude/memory/big.md", "---\nname: big\n---\n");
  // Sparse: 150 MB to read, none of it on disk.
  ASSERT_EQ(::truncate(big.c_str(), 150'000'000), 0);
  dir.write("home/.claude/memory/small.md", "---\nname: small\n---\nKept.\n");
  dir.write("home/.claude/CLAUDE.md", "Be brief.\n");
  LimitedCommand command{{bin, "migrate", "--from", "claude-code", "--to", "codex"},
                         dir / "home",
                         std::int64_t{180} << 20};
  command.asanBinary = false;
  const LimitedRun r = runLimited(command);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("migrate read failed: read " + big + ": cannot allocate memory\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "home/.codex")));
}

}  // namespace
}  // namespace ostrivel::testing
