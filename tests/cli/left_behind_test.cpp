// What a run leaves behind is named: the items a reader took that the
// target has no place for (one line on standard error, and the manifest's
// degradations, which verify prints), the files a reader passes over that a
// user would take for part of the harness (bundle warnings), and both in the
// hub's plan.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/sync_hub_home.hpp"
#include "support/tempdir.hpp"
#include "support/unprivileged.hpp"

namespace ostrivel::testing {
namespace {

// The kinds and source counts of the manifest's degradations at `root`.
std::map<std::string, int> degradations(const TempDir& dir, const std::string& root) {
  // Maps each degradation's kind to its count. A manifest without the list gives an empty map, and
  // a kind listed twice keeps the count of its last entry.
  std::map<std::string, int> out;
  // Text that is not JSON makes parse throw, so a damaged manifest fails the test instead of
  // passing for one without degradations.
  const auto m = nlohmann::json::parse(dir.read(root + "/kestrove-manifest.json"));
  // The key has to be looked for first: m is const, and operator[] on a const json object must not
  // be given a missing key.
  if (!m.contains("known_degradations")) return out;
  for (const auto& d : m["known_degradations"]) {
    // An entry without a count reads as 0, which stays distinct from the -1 that the caller uses
    // for a kind that is not there at all.
    out[d["kind"].get<std::string>()] = d.value("source_count", 0);
  }
  return out;
}

// The line of `err` that begins with `lead`, or "".
std::string lineStarting(const std::string& err, const std::string& lead) {
  const std::size_t at = err.find(lead);
  if (at == std::string::npos) return "";
  // When no newline follows, find gives npos; the length is then larger than what is left, and
  // substr stops at the end of the text.
  return err.substr(at, err.find('\n', at) - at);
}

// Three files, and all three count as project instructions: the two rules and .cursorrules make up
// the "3 project instructions" expected below.
const std::map<std::string, std::string> kCursorRules = {
    {".cursor/rules/api.mdc", "---\ndescription: API\n---\nVersion every endpoint.\n"},
    {".cursor/rules/style.mdc", "Use tabs.\n"},
    {".cursorrules", "Be brief.\n"},
};

// One file for each kind of item, so every count in the expected lines is 1. The line for cursor
// leaves out CLAUDE.md, while the one for chatgpt names all four.
const std::map<std::string, std::string> kClaudeHome = {
    {"CLAUDE.md", "Be kind.\n"},
    {"commands/ship.md", "Ship it.\n"},
    {"hooks/session_start.sh", "echo hi\n"},
    {"agent-memory/reviewer/notes.md", "Seen before.\n"},
};

// Each case migrates a small source home into a new target and follows the loss through three
// places: the line on standard error, the manifest, and what verify prints from it.
TEST(LeftBehind, IsNamedOnceAndInTheManifest) {
  struct Case {
    std::string from;
    std::map<std::string, std::string> files;
    std::string to;
    // Compared for equality, so an extra kind, a wrong count or a different order in the line
    // fails the case.
    std::string line;                  // the whole not-carried line
    // Only the kinds listed here are looked up, so the manifest may hold more. The chatgpt case
    // lists two, though its line names four kinds of item.
    std::map<std::string, int> kinds;  // degradations the manifest holds, among others
  };
  // A kind with one item shows just its name, as in "1 hook (session_start.sh)"; with several, the
  // first name is followed by an ellipsis, as in "3 project instructions (.cursorrules, …)".
  const std::vector<Case> cases = {
      {"cursor",
       kCursorRules,
       "claude-code",
       "not carried into claude-code: 3 project instructions (.cursorrules, \u2026)",
       {{"project_instructions_dropped", 3}}},
      {"cursor",
       kCursorRules,
       "codex",
       "not carried into codex: 3 project instructions (.cursorrules, \u2026)",
       {{"project_instructions_dropped", 3}}},
      {"cursor",
       kCursorRules,
       "copilot",
       "not carried into copilot: 3 project instructions (.cursorrules, \u2026)",
       {{"project_instructions_dropped", 3}}},
      {"claude-code",
       kClaudeHome,
       "cursor",
       "not carried into cursor: 1 hook (session_start.sh), 1 command (ship), 1 agent memory "
       "(agent-memory/reviewer/notes.md)",
       {{"hooks_dropped", 1}, {"commands_dropped", 1}, {"agent_memories_dropped", 1}}},
      {"claude-code",
       kClaudeHome,
       "chatgpt",
       "not carried into chatgpt: 1 hook (session_start.sh), 1 instruction (CLAUDE.md), 1 "
       "command (ship), 1 agent memory (agent-memory/reviewer/notes.md)",
       {{"instructions_dropped", 1}, {"commands_dropped", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    TempDir dir;
    for (const auto& [rel, text] : c.files) dir.write("src/" + rel, text);
    const RunResult r = runOstrivel(
        {"migrate", "--from", c.from, "--to", c.to, "--src", dir / "src", "--dst", dir / "dst"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lineStarting(r.err, "not carried into "), c.line) << r.err;
    // One line per run.
    EXPECT_EQ(r.err.find("not carried into ", r.err.find("not carried into ") + 1),
              std::string::npos)
        << r.err;
    const std::map<std::string, int> got = degradations(dir, "dst");
    for (const auto& [kind, count] : c.kinds) {
      // -1 stands for a kind the manifest lacks, so the failure message tells a missing entry from
      // one with a wrong count.
      EXPECT_EQ(got.contains(kind) ? got.at(kind) : -1, count) << kind;
    }

    // verify reads them back from the manifest.
    const RunResult v = runOstrivel({"verify", "--root", dir / "dst"});
    for (const auto& [kind, count] : c.kinds) {
      // The colon after the kind keeps a longer kind that merely starts with the same words from
      // matching.
      EXPECT_NE(v.out.find("  - " + kind + ": "), std::string::npos) << v.out;
    }
  }
}

// Takes the two-step way, through a bundle file, where the test above uses migrate. The import has
// only the bundle to go by, so what it names must have come through the export.
TEST(LeftBehind, ImportAndDryRunNameItToo) {
  TempDir dir;
  for (const auto& [rel, text] : kCursorRules) dir.write("src/" + rel, text);
  ASSERT_EQ(
      runOstrivel({"export", "--from", "cursor", "--root", dir / "src", "--out", dir / "b.json"})
          .exitCode,
      0);
  // The dry run and the real import must both give this very line, so a preview tells the user the
  // same as the write.
  const std::string line =
      "not carried into claude-code: 3 project instructions (.cursorrules, \u2026)";
  const RunResult dry = runOstrivel({"import", "--to", "claude-code", "--in", dir / "b.json",
                                     "--root", dir / "dry", "--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(lineStarting(dry.err, "not carried into "), line) << dry.err;
  // A dry run must not even create the target root.
  EXPECT_FALSE(dir.exists("dry"));
  const RunResult r =
      runOstrivel({"import", "--to", "claude-code", "--in", dir / "b.json", "--root", dir / "dst"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(lineStarting(r.err, "not carried into "), line) << r.err;

  // A write that carries everything says nothing of it.
  const RunResult same = runOstrivel({"migrate", "--from", "claude-code", "--to", "claude-code",
                                      "--src", dir / "dst", "--dst", dir / "again"});
  EXPECT_EQ(same.err.find("not carried into "), std::string::npos) << same.err;
}

// Every case migrates to cursor, but the warnings under test come from reading the source.
TEST(LeftBehind, FilesAReaderPassesOverAreWarnings) {
  struct Case {
    std::string tool;
    std::map<std::string, std::string> files;
    // Marked executable after writing, so the hook without an extension is a file a user would
    // expect to run.
    std::vector<std::string> executable;  // of `files`
    std::string warning;                  // "<root>" stands for the source root
  };
  // Shared by two cases that differ only in the plugin cache: with the plugin's files there the
  // warning names the cache directory, without them it says that the directory is missing.
  const std::string enabled = R"({"enabledPlugins": {"fmt@acme": true}})";
  // The counts cover just what is passed over. Of three command files, top.md is read, which
  // leaves 2; in config.toml, model, approval_policy and profiles make 3, while mcp_servers is
  // carried and not counted.
  const std::vector<Case> cases = {
      {"claude-code",
       {{"hooks/session-start", "#!/bin/sh\necho hi\n"}, {"hooks/README.md", "About hooks.\n"}},
       {"hooks/session-start"},
       "skipped <root>/hooks/session-start: a hook is read only from a .sh or .py file"},
      {"claude-code",
       {{"commands/top.md", "Top.\n"},
        {"commands/frontend/component.md", "Make a component.\n"},
        {"commands/frontend/deep/page.md", "Make a page.\n"}},
       {},
       "skipped 2 commands in subdirectories of <root>/commands (frontend/component.md, \u2026): "
       "only its top-level .md files are read as commands"},
      {"claude-code",
       {{"settings.json", enabled},
        {"plugins/cache/acme/fmt/1.0.0/.claude-plugin/plugin.json", R"({"name": "fmt"})"}},
       {},
       "plugin fmt@acme: enabled and installed in the plugin cache (plugins/cache/acme/fmt), "
       "which is not read: the plugin is not carried"},
      {"claude-code",
       {{"settings.json", enabled}},
       {},
       "plugin fmt@acme: enabled but directory missing"},
      {"codex",
       {{"config.toml",
         "model = \"o3\"\napproval_policy = \"never\"\n[mcp_servers.docs]\ncommand = \"docs\"\n"
         "[profiles.fast]\nmodel = \"o4-mini\"\n"}},
       {},
       "config.toml: 3 settings not read (model, \u2026): only its MCP servers are carried, so no "
       "target gets them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.warning);
    TempDir dir;
    for (const auto& [rel, text] : c.files) dir.write("src/" + rel, text);
    for (const std::string& rel : c.executable) {
      ASSERT_EQ(::chmod((dir / ("src/" + rel)).c_str(), 0755), 0);
    }
    const RunResult r = runOstrivel({"migrate", "--from", c.tool, "--to", "cursor", "--src",
                                     dir / "src", "--dst", dir / "dst"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string want = c.warning;
    // The temporary directory differs from run to run, so the table cannot hold the real path.
    // Warnings without the placeholder are compared as they stand; 6 is the length of "<root>".
    if (const std::size_t at = want.find("<root>"); at != std::string::npos) {
      want.replace(at, 6, dir / "src");
    }
    EXPECT_NE(r.err.find("warnings:\n"), std::string::npos) << r.err;
    // The leading dash and the closing newline pin the whole line, so a warning with more text
    // after the expected part does not match.
    EXPECT_NE(r.err.find("  - " + want + "\n"), std::string::npos) << r.err;
    // A README among the hooks is no hook, and a warning about it would be noise.
    EXPECT_EQ(r.err.find("README.md"), std::string::npos) << r.err;
  }
}

// A directory that cannot be opened must cost only its own content: the export still succeeds, and
// a warning names the directory by its full path.
TEST(LeftBehind, UnreadableDirectoriesAreWarnings) {
  struct Case {
    std::string tool;
    std::map<std::string, std::string> files;
    std::string locked;  // a directory of `files`, made mode 0000
  };
  const std::string skill = "---\nname: s\ndescription: d\n---\nBody.\n";
  const std::vector<Case> cases = {
      {"claude-code",
       {{"skills/locked/SKILL.md", skill}, {"skills/open/SKILL.md", skill}},
       "skills/locked"},
      {"claude-code",
       {{"skills/open/SKILL.md", skill}, {"skills/open/scripts/run.sh", "echo\n"}},
       "skills/open/scripts"},
      {"claude-code", {{"agent-memory/reviewer/notes.md", "Seen.\n"}}, "agent-memory/reviewer"},
      {"codex",
       {{"skills/locked/SKILL.md", skill}, {"skills/open/SKILL.md", skill}},
       "skills/locked"},
      {"codex", {{"memories/team/a.md", "---\nname: a\n---\nA.\n"}}, "memories/team"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.locked);
    TempDir dir;
    for (const auto& [rel, text] : c.files) dir.write("src/" + rel, text);
    const std::string locked = dir / ("src/" + c.locked);
    // Locked only after its files are written, since mode 0 would keep an ordinary user from
    // creating them.
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    // Root passes over permission bits, so a test started as root would read the locked directory
    // and see no warning. The command therefore runs without privileges.
    const std::string got = runUnprivileged(dir.path(), [&] {
      const RunResult r =
          runOstrivel({"export", "--from", c.tool, "--root", dir / "src", "--out", dir / "b.json"});
      // The callback hands back a single string, so the exit code goes on the first line and
      // standard error after it; the check for "0\n" below relies on this.
      return std::to_string(r.exitCode) + "\n" + r.err;
    });
    ::chmod(locked.c_str(), 0755);
    EXPECT_TRUE(got.starts_with("0\n")) << got;
    EXPECT_NE(got.find("  - skipped " + locked + ": permission denied\n"), std::string::npos)
        << got;
  }
}

// The plan is made from the hub alone: plan-push gets the hub and a new root, not the codex home.
// Warnings about that home's config.toml must therefore have been kept in the hub by the pull.
TEST(LeftBehind, TheHubPlanNamesIt) {
  SyncHubHome home;
  home.dir.writeAll({
      {"codex/prompts/review.md", "# Review\n\nReview the diff.\n"},
      {"codex/prompts/plan.md", "# Plan\n\nPlan the work.\n"},
      {"codex/config.toml",
       "model = \"o3\"\nmodel_reasoning_effort = \"high\"\n[mcp_servers.docs]\ncommand = "
       "\"docs\"\n"},
  });
  ASSERT_EQ(runSync({"pull", "--from", "codex", "--root", home.dir / "codex", "--hub", home.hub()})
                .exitCode,
            0);
  // Both prompts count as project instructions, and plan.md is the one named although review.md is
  // written first.
  const std::string notCarried = "not carried into codex: 2 project instructions (plan.md, \u2026)";
  // model and model_reasoning_effort make 2; the mcp_servers table is what gets carried, so it is
  // not counted.
  const std::string settings =
      "config.toml: 2 settings not read (model, \u2026): only its MCP servers are carried, so no "
      "target gets them";

  const RunResult text =
      runSync({"plan-push", "--hub", home.hub(), "--to", "codex", "--root", home.dir / "fresh"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("  WARNING  " + notCarried + "\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  WARNING  " + settings + "\n"), std::string::npos) << text.out;

  const RunResult asJson = runSync(
      {"plan-push", "--hub", home.hub(), "--to", "codex", "--root", home.dir / "fresh", "--json"});
  ASSERT_EQ(asJson.exitCode, 0) << asJson.err;
  const auto plan = nlohmann::json::parse(asJson.out);
  const auto& warnings = plan["warnings"];
  // Looks for an element equal to the whole message, so the JSON plan has to carry the same
  // wording as the text plan, without its WARNING label.
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), notCarried), warnings.end()) << asJson.out;
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), settings), warnings.end()) << asJson.out;
}

}  // namespace
}  // namespace ostrivel::testing
