// What an import's manifest claims, checked on the real binary right after
// the import: for every target tool, `verify` passes every check that names a
// file, and python3 reading the manifest on its own finds each recall phrase
// in the file named. Then the places where a claim and the files parted ways:
// the first-run skill's place taken by a skill of the user's, the execute bits
// of a skill's script, and what the MCP checks and limitations say of env
// values a server does not have.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/migrate.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

using nlohmann::json;

const std::vector<std::string> kAllTargets = {
    "claude-code", "codex", "cursor", "cline",   "roo",       "continue", "goose",
    "openclaw",    "zed",   "aider",  "chatgpt", "claude-ai", "copilot"};

// A bundle whose texts writers put into their files in different forms:
// descriptions empty, blank, over several lines, with quotes, backslashes and
// tabs, items without descriptions, bodies over several lines, servers with
// and without env values.
json awkwardBundle() {
  return json::parse(R"JSON({
  "schema_version": "kestrove.v1",
  "exported_at": "2026-01-01T00:00:00Z",
  "source": {"tool": "claude-code", "root": "/src/.claude", "read_only": true},
  "identity": {"mission": "Keep the build green.\nShip small.", "voice": "Plain.",
               "principles": ["Tests first", "  No secrets  "]},
  "instructions": [{"id": "g", "scope": "global", "title": "Rules", "body": "Be careful.\n"}],
  "skills": [
    {"id": "skill-no-desc", "name": "no-desc",
     "body": "Steps for a skill without any description,\nover two lines.\n"},
    {"id": "skill-multi", "name": "Multi Line",
     "description": "First line of the description\nsecond line\n  third", "body": "Multi.\n"},
    {"id": "skill-blank", "name": "blank desc", "description": "   ", "body": "Blank.\n"},
    {"id": "skill-quoted", "name": "quoted",
     "description": "Use \"git\" with C:\\path & <x> 'single' #hash: colon", "body": "Q.\n"},
    {"id": "skill-tab", "name": "tabbed", "description": "tab\there  and  spaces", "body": "T.\n"},
    {"id": "skill-lead", "name": "lead",
     "description": "   leading blanks, then a description well past forty characters",
     "body": "L.\n"}
  ],
  "memories": [
    {"id": "mem-no-desc", "name": "no desc memory", "type": "project",
     "body": "A memory body without a description,\nlong enough to be cut.\n"},
    {"id": "mem-multi", "name": "multi memory", "description": "line one\nline two", "type": "",
     "body": "mb\n"},
    {"id": "mem-quoted", "name": "quoted memory", "description": "Say \"hi\" \\ wave",
     "type": "feedback", "body": "q\n"}
  ],
  "agents": [
    {"id": "agent-plain", "name": "Plain Agent", "system_prompt": "Do things.\n"},
    {"id": "agent-multi", "name": "multi agent", "description": "Agent line one\nagent line two",
     "system_prompt": "Prompt.\n"},
    {"id": "agent-quoted", "name": "quoted agent", "description": "\"Strict\" reviewer",
     "system_prompt": "Review.\n"}
  ],
  "commands": [{"id": "cmd-multi", "name": "multi", "body": "\n\n  Line one\nline two\n"}],
  "mcp_servers": [
    {"id": "mcp-plain", "name": "plain", "command": "srv"},
    {"id": "mcp-env", "name": "with-env", "command": "srv", "env": {"TOKEN": "<REDACTED>"}}
  ]
})JSON");
}

// Every check that names a file and a phrase, as python3 reads the manifest:
// how many there are and the ones whose phrase is not in the file's bytes.
constexpr const char* kPhrasesScript = R"PY(
import json, os, re, sys
root = sys.argv[1]
man = json.load(open(os.path.join(root, "kestrove-manifest.json"), encoding="utf-8"))
located, missing = 0, []
for c in man["checks"] or []:
    where, phrase = c.get("expected_location"), c.get("recall_phrase")
    if not where or not phrase:
        continue
    located += 1
    path = os.path.join(root, where)
    data = open(path, "rb").read() if os.path.isfile(path) else b""
    # A main file's guarded lines, as a reader takes them: the backslash
    # after the indent of a line that would read as a heading, a fence or a
    # description goes.
    unguarded = re.sub(rb"(?m)^([ \t]*)\\(?=[#`~_])", rb"\1", data)
    if phrase.encode("utf-8") not in data and phrase.encode("utf-8") not in unguarded:
        missing.append(c["id"] + " " + where + " " + json.dumps(phrase))
print(json.dumps({"located": located, "missing": missing}))
)PY";

// `verify` of a root an import has just written: every check passes or is
// deferred, and the phrases are where the manifest says.
void expectVerifies(const TempDir& dir, const std::string& root) {
  const RunResult v = runOstrivel({"verify", "--root", root, "--json"});
  EXPECT_EQ(v.exitCode, 0) << runOstrivel({"verify", "--root", root}).out;
  const json result = json::parse(v.out);
  EXPECT_EQ(result["Failed"], 0);
  EXPECT_GT(result["Passed"].get<int>(), 0);
  const json phrases = runPythonJson(dir, kPhrasesScript, {root}, "phrases.py");
  EXPECT_GT(phrases["located"].get<int>(), 0);
  EXPECT_EQ(phrases["missing"], json::array());
}

TEST(ImportVerify, EveryTargetPassesEveryCheckRightAfterAnImport) {
  TempDir dir;
  const std::string example = dir / "example.json";
  ASSERT_EQ(runOstrivel(
                {"export", "--from", "claude-code", "--root", kExampleClaudeHome, "--out", example})
                .exitCode,
            0);
  dir.write("awkward.json", awkwardBundle().dump(2));
  for (const std::string& tool : kAllTargets) {
    SCOPED_TRACE(tool);
    for (const std::string bundle : {"example", "awkward"}) {
      SCOPED_TRACE(bundle);
      const std::string root = dir / (tool + "-" + bundle);
      const RunResult imp =
          runOstrivel({"import", "--to", tool, "--in", dir / (bundle + ".json"), "--root", root});
      ASSERT_EQ(imp.exitCode, 0) << imp.err;
      expectVerifies(dir, root);
    }
    // A migrate leaves bodies and skill files on disk until it writes them.
    if (tool == "claude-code") continue;
    TempDir home;
    const RunResult mig =
        runMigrate(home, "claude-code", tool, kExampleClaudeHome, {"--dst", home / "target"});
    ASSERT_EQ(mig.exitCode, 0) << mig.err;
    expectVerifies(home, home / "target");
  }
}

// The home of awkward shapes holds items a harness tells apart only by the
// letter case of their names (skills Deploy and deploy, agents Planner and
// planner) and a memory with no body: each lands in a file of its own, and
// `verify` passes right after the import into every target.
TEST(ImportVerify, EveryTargetPassesEveryCheckRightAfterImportingTheTrickyHome) {
  const std::string tricky =
      std::string(OSTRIVEL_SOURCE_DIR) + "/tests/fixtures/tricky-claude-home";
  TempDir dir;
  const std::string bundle = dir / "tricky.json";
  ASSERT_EQ(
      runOstrivel({"export", "--from", "claude-code", "--root", tricky, "--out", bundle}).exitCode,
      0);
  for (const std::string& tool : kAllTargets) {
    SCOPED_TRACE(tool);
    const std::string root = dir / (tool + "-tricky");
    // Claude Code is no target of a migrate from Claude Code.
    const RunResult imp =
        tool == "claude-code"
            ? runOstrivel({"import", "--to", tool, "--in", bundle, "--root", root})
            : runMigrate(dir, "claude-code", tool, tricky, {"--dst", root});
    ASSERT_EQ(imp.exitCode, 0) << imp.err;
    expectVerifies(dir, root);
  }
}

// The Copilot document holds each skill's heading and description and only
// the number of agents: the checks say so, and `verify` passes them all.
TEST(ImportVerify, CopilotChecksNameOnlyWhatTheDocumentHolds) {
  TempDir dir;
  dir.write("b.json", awkwardBundle().dump());
  const std::string root = dir / "repo";
  ASSERT_EQ(
      runOstrivel({"import", "--to", "copilot", "--in", dir / "b.json", "--root", root}).exitCode,
      0);
  const json m = json::parse(dir.read("repo/kestrove-manifest.json"));
  const std::string doc = dir.read("repo/.github/copilot-instructions.md");
  for (const json& c : m["checks"]) {
    SCOPED_TRACE(c.dump());
    if (c["kind"] == "agent") {
      EXPECT_FALSE(c.contains("expected_location"));
    }
    if (c["id"] == "skill-no-desc") {
      EXPECT_EQ(c["recall_phrase"], "no-desc");
    }
  }
  EXPECT_EQ(doc.find("Steps for a skill"), std::string::npos) << "skill bodies are left out";
  expectVerifies(dir, root);
}

// A bundle skill named "0-kestrove-init" goes where the first-run skill goes.
// The user's skill is written there, once, the first-run skill is not, and
// the manifest says so; under overwrite too, over an earlier import.
TEST(ImportVerify, TheFirstRunSkillsPlaceHasOneWriter) {
  json b = awkwardBundle();
  b["skills"] = json::array({{{"id", "skill-0-kestrove-init"},
                              {"name", "0-kestrove-init"},
                              {"description", "My own start-up checklist"},
                              {"body", "Check my own things first.\n"}}});
  const std::string place = "skills/0-kestrove-init/SKILL.md";
  for (const std::string tool : {"claude-code", "openclaw"}) {
    SCOPED_TRACE(tool);
    TempDir dir;
    dir.write("b.json", b.dump());
    const std::string root = dir / "target";
    const std::vector<std::string> dry = {"import",       "--to",   tool, "--in",
                                          dir / "b.json", "--root", root, "--dry-run"};
    const RunResult listed = runOstrivel(dry);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::size_t times = 0;
    for (std::size_t at = listed.out.find(place); at != std::string::npos;
         at = listed.out.find(place, at + 1)) {
      ++times;
    }
    EXPECT_EQ(times, 1u) << listed.out;

    for (const std::string policy : {"strict", "overwrite"}) {
      SCOPED_TRACE(policy);
      const RunResult imp = runOstrivel(
          {"import", "--to", tool, "--in", dir / "b.json", "--root", root, "--policy", policy});
      ASSERT_EQ(imp.exitCode, 0) << imp.err;
      const std::string skill = dir.read("target/" + place);
      EXPECT_NE(skill.find("Check my own things first."), std::string::npos) << skill;
      EXPECT_EQ(skill.find("First-run Ostrivel verification"), std::string::npos) << skill;
      const json m = json::parse(dir.read("target/kestrove-manifest.json"));
      const json limits = m["target_limitations"];
      EXPECT_NE(std::find(limits.begin(), limits.end(),
                          "The first-run verification skill was not written: the bundle's own "
                          "skill \"0-kestrove-init\" takes its place, " +
                              place + ". Check the import with `ostrivel verify` instead."),
                limits.end())
          << limits.dump(1);
      expectVerifies(dir, root);
    }
  }
}

// Our own first-run skill read back from an earlier import, its front matter
// edited by hand, is the program's: the write puts its first-run skill there
// once and nowhere else, and the check names that file with a phrase of it.
TEST(ImportVerify, OurOwnFirstRunSkillReadBackIsWrittenOnceAsOurs) {
  for (const std::string tool : {"claude-code", "openclaw"}) {
    SCOPED_TRACE(tool);
    TempDir dir;
    dir.write("empty.json",
              R"({"schema_version": "kestrove.v1", "exported_at": "2026-01-01T00:00:00Z",
                  "source": {"tool": "claude-code", "root": "/x", "read_only": true}})");
    const std::string first = dir / "first";
    ASSERT_EQ(
        runOstrivel({"import", "--to", tool, "--in", dir / "empty.json", "--root", first}).exitCode,
        0);
    const std::string rel = "first/skills/0-kestrove-init/SKILL.md";
    std::string text = dir.read(rel);
    const std::size_t from = text.find("description: ");
    ASSERT_NE(from, std::string::npos);
    text.replace(from, text.find('\n', from) - from, "description: my notes on the first run");
    dir.write(rel, text);
    const std::string bundle = dir / "back.json";
    const RunResult exp = runOstrivel({"export", "--from", tool, "--root", first, "--out", bundle});
    ASSERT_EQ(exp.exitCode, 0) << exp.err;
    ASSERT_NE(dir.read("back.json").find("my notes on the first run"), std::string::npos);

    const std::string second = dir / "second";
    ASSERT_EQ(runOstrivel({"import", "--to", tool, "--in", bundle, "--root", second}).exitCode, 0);
    EXPECT_FALSE(dir.exists("second/skills/kestrove-init")) << "no second first-run skill";
    EXPECT_EQ(dir.read("second/skills/0-kestrove-init/SKILL.md").find("my notes"),
              std::string::npos);
    expectVerifies(dir, second);
  }
}

// A skill's script keeps its execute bits in every tool that writes skill
// files as files, whether it comes from a migrate (the source file's bits) or
// from a bundle file ("mode": "exec", which export now records).
TEST(ImportVerify, SkillScriptsKeepTheirExecuteBits) {
  TempDir dir;
  const std::string bundle = dir / "b.json";
  ASSERT_EQ(runOstrivel(
                {"export", "--from", "claude-code", "--root", kExampleClaudeHome, "--out", bundle})
                .exitCode,
            0);
  json b = json::parse(dir.read("b.json"));
  const json& files = b["skills"][0]["files"];
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["path"], "scripts/changes.sh");
  EXPECT_EQ(files[0].value("mode", ""), "exec");
  // One more, marked "exec" without a telling name, and a plain one.
  b["skills"][0]["files"].push_back(
      {{"path", "bin/changes"}, {"content", "#!/bin/sh\n"}, {"mode", "exec"}});
  b["skills"][0]["files"].push_back({{"path", "notes.txt"}, {"content", "notes\n"}});
  dir.write("b2.json", b.dump());

  struct Case {
    std::string tool;
    std::string skillDir;  // below the root
  };
  const std::vector<Case> cases = {
      {"claude-code", "skills/release-notes"},
      {"codex", "skills/release-notes"},
      {"openclaw", "skills/release-notes"},
      {"cursor", ".cursor/kestrove-assets/release-notes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    const std::string root = dir / ("imp-" + c.tool);
    ASSERT_EQ(
        runOstrivel({"import", "--to", c.tool, "--in", dir / "b2.json", "--root", root}).exitCode,
        0);
    EXPECT_EQ(modeOf(root + "/" + c.skillDir + "/scripts/changes.sh") & 0111, 0111u);
    EXPECT_EQ(modeOf(root + "/" + c.skillDir + "/bin/changes") & 0111, 0111u);
    EXPECT_EQ(modeOf(root + "/" + c.skillDir + "/notes.txt") & 0111, 0u);
    if (c.tool == "claude-code") continue;
    TempDir home;
    const RunResult mig =
        runMigrate(home, "claude-code", c.tool, kExampleClaudeHome, {"--dst", home / "t"});
    ASSERT_EQ(mig.exitCode, 0) << mig.err;
    EXPECT_EQ(modeOf(home / ("t/" + c.skillDir + "/scripts/changes.sh")) & 0111, 0111u);
  }
}

// A server without env values gets a check that says nothing of redaction,
// and a bundle whose servers have none gets no sentence on scrubbed values;
// a server whose values were redacted keeps saying so.
TEST(ImportVerify, McpClaimsSpeakOfRedactionOnlyWhereThereWereEnvValues) {
  TempDir dir;
  json plainOnly = awkwardBundle();
  plainOnly["mcp_servers"].erase(1);
  dir.write("plain.json", plainOnly.dump());
  dir.write("both.json", awkwardBundle().dump());
  for (const std::string& tool : kAllTargets) {
    SCOPED_TRACE(tool);
    for (const std::string bundle : {"plain", "both"}) {
      SCOPED_TRACE(bundle);
      const std::string root = dir / (tool + "-" + bundle);
      ASSERT_EQ(
          runOstrivel({"import", "--to", tool, "--in", dir / (bundle + ".json"), "--root", root})
              .exitCode,
          0);
      const std::string text = dir.read(tool + "-" + bundle + "/kestrove-manifest.json");
      const json m = json::parse(text);
      for (const json& c : m["checks"]) {
        if (c["kind"] != "mcp") continue;
        EXPECT_EQ(c["expected_behavior"],
                  c["name"] == "plain"
                      ? "MCP server \"plain\" should be configured."
                      : "MCP server \"with-env\" should be configured (env values were "
                        "REDACTED \u2014 user must re-enter secrets).");
      }
      if (bundle == "plain") {
        EXPECT_EQ(text.find("REDACTED"), std::string::npos) << text;
        EXPECT_EQ(text.find("scrubbed"), std::string::npos) << text;
      }
    }
  }
}

}  // namespace
}  // namespace ostrivel::testing
