// End-to-end tests of `ostrivel export` on the real binary.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "cli/tools.hpp"
#include "schema/bundle_json.hpp"
#include "support/fixture_homes.hpp"
#include "support/golden.hpp"
#include "support/process.hpp"
#include "support/shell.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

// Parses `path` with python3's json module and prints `expr` evaluated on it.
std::string pythonJson(const std::string& path, const std::string& expr) {
  // The expression travels in the environment so that no shell quoting applies.
  ::setenv("OSTRIVEL_TEST_EXPR", expr.c_str(), 1);
  ::setenv("OSTRIVEL_TEST_FILE", path.c_str(), 1);
  const std::string cmd =
      "python3 -c 'import json,os; b=json.load(open(os.environ[\"OSTRIVEL_TEST_FILE\"])); "
      "v=eval(os.environ[\"OSTRIVEL_TEST_EXPR\"]); print(*v) if isinstance(v, tuple) else "
      "print(v)'";
  return shell(cmd).out;
}

TEST(ExportCommand, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string errStart;
  };
  const Case cases[] = {
      {{"export"}, 2, "error: --from required\n"},
      {{"export", "--root", "/tmp"}, 2, "error: --from required\n"},
      {{"export", "--from", "copilot"},
       2,
       "error: unsupported source \"copilot\" (try: claude-code, cursor, codex, openclaw, aider, "
       "continue, cline, goose, zed, roo, chatgpt, claude-ai)\n"},
      {{"export", "--from", "Claude-Code"}, 2, "error: unsupported source \"Claude-Code\""},
      {{"export", "--bogus"}, 2, "flag provided but not defined: -bogus\nUsage of export:\n"},
      {{"export", "-h"}, 0, "Usage of export:\n"},
      {{"export", "--help"}, 0, "Usage of export:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    TempDir dir;
    RunResult r = runOstrivel(c.args, "", {}, dir.path());
    EXPECT_EQ(r.exitCode, c.exit);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart);
    EXPECT_TRUE(dir.list().empty()) << "nothing may be written";
  }
}

TEST(ExportCommand, UsageTextListsTheFlags) {
  RunResult r = runOstrivel({"export", "-help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err,
            "Usage of export:\n"
            "  -from string\n"
            "    \tsource tool (claude-code)\n"
            "  -include-sessions\n"
            "    \tinclude raw session/transcript files as analytics artifacts; never loaded as "
            "instructions\n"
            "  -out string\n"
            "    \toutput path (default \"bundle.json\")\n"
            "  -root string\n"
            "    \tharness root (defaults per tool)\n");
}

TEST(ExportCommand, ExampleHomeToBundleFile) {
  TempDir dir;
  const std::string out = dir / "b.json";
  RunResult r =
      runOstrivel({"export", "--from", "claude-code", "--root", kExampleClaudeHome, "--out", out});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "exported 1 skills, 2 memories, 1 agents, 0 agent memories, 1 commands, 0 plugins, 1 "
            "hooks, 2 mcp servers \u2192 " +
                out + "\n");
  // The example home has no agent-memory directory, which is not worth a warning.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(modeOf(out), 0600u);

  // An independent parser reads what we wrote.
  EXPECT_EQ(pythonJson(out, "b['schema_version'], b['source']['tool'], b['source']['read_only']"),
            "kestrove.v1 claude-code True\n");
  EXPECT_EQ(pythonJson(out, "b['identity']['principles']"),
            "['Tests before merge', 'Never commit secrets', 'Leave the code cleaner than you found "
            "it', 'Rule 4: Ask before deleting data']\n");
  EXPECT_EQ(pythonJson(out, "b['user']['name'], sorted(s['name'] for s in b['mcp_servers'])"),
            "Dana ['docs', 'issues']\n");
  EXPECT_EQ(pythonJson(out, "[f['path'] for f in b['skills'][0]['files']]"),
            "['scripts/changes.sh']\n");
}

// (A root that does not exist is refused: see source_root_test.cpp.)
TEST(ExportCommand, DefaultOutputAndEmptyRoot) {
  TempDir dir;
  dir.mkdir("no-such-home");
  RunResult r = runOstrivel({"export", "--from", "claude-code", "--root", dir / "no-such-home"}, "",
                            {}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "exported 0 skills, 0 memories, 0 agents, 0 agent memories, 0 commands, 0 plugins, 0 "
            "hooks, 0 mcp servers \u2192 bundle.json\n");
  ASSERT_TRUE(dir.exists("bundle.json"));
  // Six warnings, one per missing part of the empty home, in reading order.
  const std::string root = dir / "no-such-home";
  EXPECT_EQ(r.err,
            "warnings:\n"
            "  - CLAUDE.md: open " +
                root +
                "/CLAUDE.md: no such file or directory\n"
                "  - settings.json: open " +
                root +
                "/settings.json: no such file or directory\n"
                "  - skills/: open " +
                root +
                "/skills: no such file or directory\n"
                "  - agents/: open " +
                root +
                "/agents: no such file or directory\n"
                "  - hooks/: open " +
                root +
                "/hooks: no such file or directory\n"
                "  - memory/: open " +
                root + "/memory: no such file or directory\n");
  EXPECT_EQ(pythonJson(dir / "bundle.json", "len(b['warnings']), b['instructions']"), "6 None\n");
}

TEST(ExportCommand, DefaultRootIsBelowHome) {
  TempDir dir;
  dir.write("home/.claude/CLAUDE.md", "# Mission\nShip it.\n");
  RunResult r = runOstrivel({"export", "--from", "claude-code", "--out", dir / "b.json"}, "",
                            {{"HOME", dir / "home"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(pythonJson(dir / "b.json", "b['source']['root'], b['identity']['mission']"),
            dir / "home/.claude" + " Ship it.\n");
}

TEST(ExportCommand, IncludeSessionsCountsArtifacts) {
  TempDir dir;
  dir.write("home/CLAUDE.md", "x");
  dir.write("home/history.jsonl", "{\"display\":\"hi\"}\n");
  dir.write("home/projects/-work-app/0b6c.jsonl",
            "{\"type\":\"user\"}\n{\"type\":\"assistant\"}\n");

  RunResult without = runOstrivel(
      {"export", "--from", "claude-code", "--root", dir / "home", "--out", dir / "a.json"});
  ASSERT_EQ(without.exitCode, 0) << without.err;
  EXPECT_EQ(without.out.find("session analytics"), std::string::npos);

  RunResult with = runOstrivel({"export", "--from", "claude-code", "--root", dir / "home", "--out",
                                dir / "b.json", "--include-sessions"});
  ASSERT_EQ(with.exitCode, 0) << with.err;
  EXPECT_NE(with.out.find(", 2 session analytics files \u2192 " + dir / "b.json" + "\n"),
            std::string::npos)
      << with.out;
  EXPECT_EQ(pythonJson(dir / "b.json", "b['analytics']['session_stats']['files']"), "2\n");
}

// Export leaves session files on disk and streams them into the bundle file
// as it is written: the file holds byte for byte the bundle read with every
// session in memory.
TEST(ExportCommand, SessionsStreamedFromDiskGiveTheBundleReadIntoMemory) {
  TempDir dir;
  dir.write("home/CLAUDE.md", "# Rules\nBe brief.\n");
  std::string big;
  while (big.size() < 400'000) {
    big += "{\"type\":\"user\",\"text\":\"\u00e9t\u00e9 <&> \u2028 \U0001F600\"}\n";
  }
  dir.write("home/projects/-work-app/0b6c.jsonl", big);
  dir.write("home/history.jsonl", "{\"display\":\"hi\"}");  // no final line feed
  dir.write("home/projects/-work-app/tool-results/out.bin", std::string("\xff\xfe\0 raw", 7));
  RunResult r = runOstrivel({"export", "--from", "claude-code", "--root", dir / "home", "--out",
                             dir / "b.json", "--include-sessions"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(", 3 session analytics files"), std::string::npos) << r.out;

  auto inMemory = cli::readTargetWithOptions("claude-code", dir / "home", true,
                                             reader::SessionContent::kInMemory);
  ASSERT_TRUE(inMemory) << inMemory.error().message;
  auto want = schema::encodeBundle(*inMemory);
  ASSERT_TRUE(want) << want.error().message;
  EXPECT_EQ(normaliseBundleText(dir.read("b.json"), dir / "home"),
            normaliseBundleText(*want, dir / "home"));
  EXPECT_EQ(pythonJson(dir / "b.json",
                       "[s['content'] for s in b['analytics']['sessions'] if "
                       "s['relative_path'].endswith('0b6c.jsonl')][0] == open('" +
                           dir / "home/projects/-work-app/0b6c.jsonl" +
                           "', encoding='utf-8').read()"),
            "True\n");
}

TEST(ExportCommand, UnwritableOutputFails) {
  TempDir dir;
  RunResult r = runOstrivel({"export", "--from", "claude-code", "--root", kExampleClaudeHome,
                             "--out", dir / "missing-dir/b.json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("write failed: ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace ostrivel::testing

namespace ostrivel::testing {
namespace {

// Claude Code -> bundle -> Codex home -> bundle: what carries over comes back
// once (memories are mirrored in AGENTS.md and as native files).
TEST(ExportCommand, FromACodexHomeWrittenByImport) {
  TempDir dir;
  ASSERT_EQ(runOstrivel({"export", "--from", "claude-code", "--root", kExampleClaudeHome, "--out",
                         dir / "a.json"})
                .exitCode,
            0);
  RunResult imp =
      runOstrivel({"import", "--to", "codex", "--in", dir / "a.json", "--root", dir / "codex"});
  ASSERT_EQ(imp.exitCode, 0) << imp.err;

  RunResult r =
      runOstrivel({"export", "--from", "codex", "--root", dir / "codex", "--out", dir / "b.json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "exported 1 skills, 2 memories, 1 agents, 0 agent memories, 1 commands, 1 plugins, 1 "
            "hooks, 2 mcp servers \u2192 " +
                dir / "b.json" + "\n");
  EXPECT_EQ(
      pythonJson(dir / "b.json", "b['source']['tool'], sorted(m['name'] for m in b['memories'])"),
      "codex ['indentation', 'user profile']\n");
  EXPECT_EQ(pythonJson(dir / "b.json", "b['identity']['mission'][:20], b['hooks'][0]['kestrove']"),
            "Help the team ship s True\n");
  EXPECT_EQ(pythonJson(dir / "b.json", "sorted(s['name'] for s in b['mcp_servers'])"),
            "['docs', 'issues']\n");
}

}  // namespace
}  // namespace ostrivel::testing
