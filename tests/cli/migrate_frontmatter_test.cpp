// Agent and skill files in the shapes public collections use (YAML block
// scalars, quoted values with escapes, flow lists, comments, a description
// YAML refuses) carried Claude Code -> Codex -> Claude Code with the real
// binary: every description comes back, read from the exported bundles by
// python3's json.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace ostrivel::testing
