// Agent and skill files in the shapes public collections use (YAML block
// scalars, quoted values with escapes, flow lists, comments, a description
// YAML refuses) carried Claude Code -> Codex -> Claude Code with the real
// binary: every description comes back, read from the exported bundles by
// python3's json. And front-matter values that are YAML maps and lists,
// carried into every target that holds front matter and back, read from the
// files by PyYAML.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "support/migrate.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

const std::string kCollectionHome =
    std::string(OSTRIVEL_SOURCE_DIR) + "/tests/fixtures/claude-home-collection";

// Each bundle file given, as {"<kind> <name>": description} of its agents and
// skills.
constexpr const char* kDescriptions = R"PY(import json, sys
out = []
for path in sys.argv[1:]:
    with open(path, encoding="utf-8") as f:
        b = json.load(f)
    d = {"agent " + a["name"]: a.get("description", "") for a in b.get("agents") or []}
    d.update({"skill " + s["name"]: s.get("description", "") for s in b.get("skills") or []})
    out.append(d)
print(json.dumps(out))
)PY";

TEST(MigrateFrontmatter, ClaudeCodeToCodexAndBackKeepsEveryDescription) {
  TempDir dir;
  dir.mkdir("home");
  const RunResult there =
      runMigrate(dir, "claude-code", "codex", kCollectionHome, {"--dst", dir / "codex"});
  ASSERT_EQ(there.exitCode, 0) << there.err;
  const RunResult back =
      runMigrate(dir, "codex", "claude-code", dir / "codex", {"--dst", dir / "cc"});
  ASSERT_EQ(back.exitCode, 0) << back.err;
  for (const auto& [root, out] : {std::pair{kCollectionHome, dir / "source.json"},
                                  std::pair{dir / "cc", dir / "back.json"}}) {
    const RunResult exported =
        runOstrivel({"export", "--from", "claude-code", "--root", root, "--out", out}, "",
                    {{"HOME", dir / "home"}});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
  }
  const nlohmann::json got =
      runPythonJson(dir, kDescriptions, {dir / "source.json", dir / "back.json"});
  ASSERT_TRUE(got.is_array() && got.size() == 2) << got.dump();

  struct Want {
    std::string item;
    std::string read;  // the description YAML gives
    // What comes back: the writers keep a description on one line, so one
    // of several lines comes back with a space for each line feed; "" when
    // it is `read` itself.
    std::string back = "";
  };
  const std::vector<Want> wants = {
      {"agent code-reviewer",  // >- over six lines holding ": ", quotes and " #"
       "Use this agent when you have written or changed a meaningful piece of code and want it "
       "reviewed before it is committed. Use this agent when: a pull request is ready, a "
       "refactor touched many files, or the user asks \"is this safe to merge?\". Examples: "
       "user: \"I've added retry logic to the HTTP client\" assistant: \"Let me use the "
       "code-reviewer agent to check it\" # correctness first, then style."},
      {"agent debugger",  // |, with a blank line and an example block
       "Debugging specialist for errors, test failures and unexpected behaviour.\nUse "
       "proactively when: a test fails, a stack trace appears, or output looks wrong.\n\n"
       "<example>\nuser: \"The build is red again\"\nassistant: \"I'll use the debugger agent "
       "to find the cause\"\n</example>\n",
       "Debugging specialist for errors, test failures and unexpected behaviour. Use "
       "proactively when: a test fails, a stack trace appears, or output looks wrong.  "
       "<example> user: \"The build is red again\" assistant: \"I'll use the debugger agent "
       "to find the cause\" </example>"},
      {"agent architect",  // >, with a paragraph break
       "Plans larger changes: module boundaries, data flow and migration steps.\nUse it "
       "before a change that spans more than one module.\n",
       "Plans larger changes: module boundaries, data flow and migration steps. Use it "
       "before a change that spans more than one module."},
      {"agent test-writer",  // not YAML ("when: new"): read by lines
       "Use this agent when: new code has no tests, or a bug needs a regression test."},
      {"skill pdf-forms",  // |
       "Fill in and flatten PDF forms.\nUse when the user mentions PDF forms, fields or "
       "AcroForm: read the fields first.\n",
       "Fill in and flatten PDF forms. Use when the user mentions PDF forms, fields or "
       "AcroForm: read the fields first."},
      {"skill commit-messages",  // double-quoted with \", \t, \\ and \u escapes
       "Writes commit messages in the \"Conventional Commits\" style.\tUse when: committing. "
       "Keeps paths such as C:\\repo\\src as written; never uses \u201csmart quotes\u201d."},
      {"skill changelog-writer",  // >- after a comment line, "#123" inside
       "Turns merged pull requests into a changelog section. Use when: preparing a release; "
       "groups entries as Added, Changed and Fixed (see #123 for the format)."},
  };
  const nlohmann::json& source = got[0];
  const nlohmann::json& after = got[1];
  EXPECT_EQ(source.size(), wants.size()) << source.dump(1);
  for (const Want& w : wants) {
    SCOPED_TRACE(w.item);
    ASSERT_TRUE(source.contains(w.item) && after.contains(w.item)) << after.dump(1);
    EXPECT_EQ(source[w.item].get<std::string>(), w.read);
    EXPECT_EQ(after[w.item].get<std::string>(), w.back.empty() ? w.read : w.back);
  }
}

const std::string kTrickyHome =
    std::string(OSTRIVEL_SOURCE_DIR) + "/tests/fixtures/tricky-claude-home";

// The front matter of every Markdown file below the root given, loaded by
// PyYAML's safe loader: {"<relative path>": <mapping>}.
constexpr const char* kFrontMatters = R"PY(import json, os, sys, yaml
root = sys.argv[1]
out = {}
for d, dirs, files in os.walk(root):
    dirs[:] = [x for x in dirs if x != ".kestrove"]
    for f in files:
        path = os.path.join(d, f)
        if not f.endswith(".md"):
            continue
        text = open(path, encoding="utf-8").read()
        end = text.find("\n---\n", 3)
        if not text.startswith("---\n") or end < 0:
            continue
        try:
            fm = yaml.safe_load(text[4:end + 1])
        except yaml.YAMLError as e:
            fm = {"yaml_error": str(e)}
        if isinstance(fm, dict):
            out[os.path.relpath(path, root)] = fm
print(json.dumps(out, default=str))
)PY";

// The one front matter of `all` whose `key` is `value`.
nlohmann::json frontMatterWith(const nlohmann::json& all, const std::string& key,
                               const std::string& value) {
  nlohmann::json found;
  int count = 0;
  for (const auto& [path, fm] : all.items()) {
    if (fm.value(key, nlohmann::json()) == value) {
      found = fm;
      ++count;
    }
  }
  EXPECT_EQ(count, 1) << key << "=" << value << " in " << all.dump(1);
  return found;
}

// The tools of an agent's "tools" value ("Read, Grep" or a list).
std::vector<std::string> toolsOf(const nlohmann::json& value) {
  if (value.is_array()) return value.get<std::vector<std::string>>();
  std::vector<std::string> out;
  std::string_view rest;
  if (value.is_string()) rest = value.get_ref<const std::string&>();
  while (!rest.empty()) {
    const std::size_t comma = std::min(rest.find(','), rest.size());
    out.emplace_back(base::trimSpace(rest.substr(0, comma)));
    rest.remove_prefix(std::min(comma + 1, rest.size()));
  }
  return out;
}

// A skill's metadata map and allowed-tools list and an agent's tools list
// leave as the YAML they were: through every target that keeps a skill's
// front matter (Claude Code, Codex, OpenClaw), the target's SKILL.md holds
// them as the same YAML structures, and so does the Claude Code home written
// back from it; the read-only agent whose tools stand as a block list keeps
// exactly those tools everywhere.
TEST(MigrateFrontmatter, MapsAndListsStayYamlThroughEveryTargetAndBack) {
  TempDir dir;
  dir.mkdir("home");
  const nlohmann::json source = runPythonJson(dir, kFrontMatters, {kTrickyHome}, "fm.py");
  const nlohmann::json skill = frontMatterWith(source, "name", "Deploy");
  ASSERT_TRUE(skill.contains("metadata") && skill["metadata"].is_object()) << skill.dump();
  ASSERT_TRUE(skill.contains("allowed-tools") && skill["allowed-tools"].is_array());
  const std::vector<std::string> readOnly = {"Read", "Grep"};
  ASSERT_EQ(toolsOf(frontMatterWith(source, "name", "Planner")["tools"]), readOnly);

  const auto expectKept = [&](const nlohmann::json& written, const std::string& skillName) {
    const nlohmann::json got = frontMatterWith(written, "name", skillName);
    EXPECT_EQ(got.value("metadata", nlohmann::json()), skill["metadata"]);
    EXPECT_EQ(got.value("allowed-tools", nlohmann::json()), skill["allowed-tools"]);
  };
  struct Target {
    std::string tool;
    std::string agentKey, agentName, toolsKey;  // how the target names the agent and its tools
  };
  // Claude Code is no target of a migrate from Claude Code: the bundle is
  // exported and imported.
  const std::string bundle = dir / "tricky.json";
  ASSERT_EQ(runOstrivel({"export", "--from", "claude-code", "--root", kTrickyHome, "--out", bundle},
                        "", {{"HOME", dir / "home"}})
                .exitCode,
            0);
  for (const Target& t : {Target{"claude-code", "name", "Planner", "tools"},
                          Target{"codex", "source-agent", "Planner", "source-tools"},
                          Target{"openclaw", "name", "Planner", "tools"}}) {
    SCOPED_TRACE(t.tool);
    const std::string there = dir / t.tool;
    const RunResult out =
        t.tool == "claude-code"
            ? runOstrivel({"import", "--to", t.tool, "--in", bundle, "--root", there}, "",
                          {{"HOME", dir / "home"}})
            : runMigrate(dir, "claude-code", t.tool, kTrickyHome, {"--dst", there});
    ASSERT_EQ(out.exitCode, 0) << out.err;
    const nlohmann::json written = runPythonJson(dir, kFrontMatters, {there}, "fm.py");
    expectKept(written, "Deploy");
    EXPECT_EQ(toolsOf(frontMatterWith(written, t.agentKey, t.agentName)[t.toolsKey]), readOnly);
    if (t.tool == "claude-code") continue;

    const std::string back = dir / (t.tool + "-back");
    const RunResult home = runMigrate(dir, t.tool, "claude-code", there, {"--dst", back});
    ASSERT_EQ(home.exitCode, 0) << home.err;
    const nlohmann::json returned = runPythonJson(dir, kFrontMatters, {back}, "fm.py");
    expectKept(returned, "Deploy");
    EXPECT_EQ(toolsOf(frontMatterWith(returned, "name", "Planner")["tools"]), readOnly);
  }
}

}  // namespace
}  // namespace ostrivel::testing
