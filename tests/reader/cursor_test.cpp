// The Cursor reader: which layout a root gets, how each rule file is
// classified by its stem, what it reads of skills, subagents and MCP servers,
// what of the writer's own text it leaves out, and that only regular files
// (and links to them) are read.

#include "reader/cursor.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "layout/firstrun.hpp"
#include "schema/bundle_json.hpp"
#include "support/golden.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"

namespace ostrivel::reader {
namespace {

using ostrivel::testing::collect;
using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

schema::Bundle readCursorOrFail(const std::string& root) {
  auto b = ReadCursor(root);
  EXPECT_TRUE(b) << (b ? "" : b.error().message);
  return b ? std::move(*b) : schema::Bundle{};
}

// Every item of the bundle on one line: kind, ID and the fields that tell
// items apart, in bundle order.
Texts cursorItems(const schema::Bundle& b) {
  Texts out;
  for (const auto& in : b.Instructions) {
    out.push_back("instruction " + in.ID + " [" + in.Scope + "] " + in.Title + " <" + in.Source +
                  "> " + in.Body);
  }
  for (const auto& m : b.Memories) {
    out.push_back("memory " + m.ID + " [" + m.Type + "] " + m.Name + " (" + m.Description + ") " +
                  m.Body);
  }
  for (const auto& s : b.Skills) {
    std::string files;
    for (const auto& f : s.Files) files += " " + f.Path;
    out.push_back("skill " + s.ID + " " + s.Name + " (" + s.Description + ") " + s.Body +
                  " files:" + files);
  }
  for (const auto& a : b.Agents) {
    out.push_back("agent " + a.ID + " " + a.Name + " (" + a.Description + ") " + a.SystemPrompt);
  }
  for (const auto& s : b.MCPServers) out.push_back("mcp " + s.ID);
  return out;
}

// The current directory changed for one scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

TEST(CursorReader, RootEndingInDotCursorIsCursorsOwnDirectory) {
  TempDir tmp;
  // Each root holds the files of both layouts; only its own are read.
  const auto lay = [&](const std::string& root) {
    for (const std::string& dir : {std::string(), std::string(".cursor/")}) {
      const std::string tag = dir.empty() ? "own" : "project";
      tmp.write(root + "/" + dir + "rules/a.mdc", tag + " rule\n");
      tmp.write(root + "/" + dir + "mcp.json", R"({"mcpServers": {")" + tag + R"(": {}}})");
    }
    tmp.write(root + "/.cursorrules", "legacy\n");
    tmp.write(root + "/.cursor/.cursorrules", "nested legacy\n");
  };
  struct Case {
    std::string root;
    std::string layout;
  };
  const Case cases[] = {
      {"home/u/.cursor", "own"},
      {"srv/x.cursor", "own"},
      {"work/app", "project"},
      {"work/App.Cursor", "project"},  // the test is case-sensitive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    lay(c.root);
    const schema::Bundle b = readCursorOrFail(tmp / c.root);
    EXPECT_EQ(b.Source.Root, tmp / c.root);
    EXPECT_EQ(b.Source.Tool, "cursor");
    EXPECT_EQ(cursorItems(b),
              (Texts{"instruction cursor-cursorrules [project] .cursorrules "
                     "<.cursorrules> legacy\n",
                     "instruction cursor-rule-a [project] a <a.mdc> " + c.layout + " rule",
                     "mcp mcp-" + c.layout}));
  }

  // A relative root is made absolute first: "." inside ~/.cursor is Cursor's
  // own directory.
  const ScopedCwd cwd(tmp / "home/u/.cursor");
  const schema::Bundle b = readCursorOrFail(".");
  EXPECT_EQ(b.Source.Root, tmp / "home/u/.cursor");
  EXPECT_EQ(collect(b.Instructions, [](const auto& in) { return in.Body; }),
            (Texts{"legacy\n", "own rule"}));
}

TEST(CursorReader, ClassifiesEachRuleFileByItsStem) {
  struct Case {
    std::string file;
    std::string content;
    Texts want;
  };
  const Case cases[] = {
      {"mem-feedback-no-emojis.mdc",
       "---\ndescription: No emojis\n---\n\n  Never use emojis.  \n",
       {"memory mem-mem-feedback-no-emojis [feedback] no-emojis (No emojis) Never use emojis."}},
      {"mem-misc.mdc", "Misc.\n", {"memory mem-mem-misc [user] misc () Misc."}},
      {"mem-user-.mdc", "", {"memory mem-mem-user- [user]  () "}},
      {"mem-reference-x.mdc",
       "---\nname: Given\n---\nx\n",
       {"memory mem-mem-reference-x [reference] Given () x"}},
      {"mem-project-a.md", "a\n", {"memory mem-mem-project-a [project] a () a"}},
      {"notes.md.mdc", "n\n", {"instruction cursor-rule-notes [project] notes <notes.md.mdc> n"}},
      {"skill-lint.mdc",
       "---\ndescription: Lint it\nalwaysApply: false\n---\nRun lint.\n",
       {"skill skill-skill-lint lint (Lint it) Run lint. files:"}},
      {"agent-helper.mdc",
       "---\nname: Helper\n---\nHelp.\n",
       {"agent agent-agent-helper Helper () Help."}},
      {"00-kestrove-core.md",
       "---\nname: Core\n---\n\nCore text.\n",
       {"instruction cursor-kestrove-core [global] Core (kestrove-core) <00-kestrove-core.md> "
        "Core text."}},
      {"zz-kestrove-hooks-lost.mdc", "notice\n", {}},
      {"zz-kestrove-hooks.mdc", "notice\n", {}},
      {"zz-kestrove-hook.mdc",
       "rule\n",
       {"instruction cursor-rule-zz-kestrove-hook [project] zz-kestrove-hook "
        "<zz-kestrove-hook.mdc> rule"}},
      {"style.mdc",
       "---\nname: House style\n---\nStyle.\n",
       {"instruction cursor-rule-style [project] House style <style.mdc> Style."}},
      // Quoted values are read as YAML reads them.
      {"quoted.mdc",
       "---\nname: \"a: \\\"b\\\"\"\n---\nq\n",
       {"instruction cursor-rule-quoted [project] a: \"b\" <quoted.mdc> q"}},
      // Passed over: other extensions, upper case, directories.
      {"style.MDC", "x\n", {}},
      {"notes.txt", "x\n", {}},
      {"team/shared.mdc", "x\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir tmp;
    tmp.write(".cursor/rules/" + c.file, c.content);
    EXPECT_EQ(cursorItems(readCursorOrFail(tmp.path())), c.want);
  }

  // Two files of one stem give two items with the same ID, in name order.
  TempDir tmp;
  tmp.write(".cursor/rules/a.md", "first\n");
  tmp.write(".cursor/rules/a.mdc", "second\n");
  EXPECT_EQ(cursorItems(readCursorOrFail(tmp.path())),
            (Texts{"instruction cursor-rule-a [project] a <a.md> first",
                   "instruction cursor-rule-a [project] a <a.mdc> second"}));
}

TEST(CursorReader, LegacyRulesFileIsTakenWholeUnlessEmpty) {
  for (const std::string content : {"\n", "  spaced  \n"}) {
    TempDir tmp;
    tmp.write(".cursorrules", content);
    EXPECT_EQ(
        collect(readCursorOrFail(tmp.path()).Instructions, [](const auto& in) { return in.Body; }),
        Texts{content});
  }
  TempDir tmp;
  tmp.write(".cursorrules", "");
  EXPECT_TRUE(readCursorOrFail(tmp.path()).Instructions.isNull());
}

TEST(CursorReader, SkillFilesComeFromTheAssetDirectoryOfTheSkillsName) {
  TempDir tmp;
  tmp.write(".cursor/rules/skill-deploy.mdc", "Deploy.\n");
  tmp.write(".cursor/rules/skill-tool.mdc", "---\nname: Deploy Tool\n---\nTool.\n");
  tmp.write(".cursor/kestrove-assets/deploy/run.sh", "run\n");
  tmp.write(".cursor/kestrove-assets/deploy/scripts/check.sh", "check\n");
  tmp.write(".cursor/kestrove-assets/deploy/a.txt", "a\n");
  tmp.write(".cursor/kestrove-assets/deploy-tool/tool.py", "tool\n");
  tmp.write(".cursor/kestrove-assets/tool/ignored.txt", "not this skill's\n");
  const schema::Bundle b = readCursorOrFail(tmp.path());
  ASSERT_EQ(b.Skills.size(), 2u);
  // The whole tree, in walk order: a file in a subdirectory is read too, as
  // the writer lays a skill's nested files out there.
  EXPECT_EQ(collect(b.Skills[0].Files, [](const auto& f) { return f.Path + "=" + f.Content; }),
            (Texts{"a.txt=a\n", "run.sh=run\n", "scripts/check.sh=check\n"}));
  EXPECT_EQ(collect(b.Skills[1].Files, [](const auto& f) { return f.Path + "=" + f.Content; }),
            (Texts{"tool.py=tool\n"}));
  EXPECT_EQ(b.Skills[1].Name, "Deploy Tool");
  EXPECT_EQ(b.Skills[1].Frontmatter, (schema::FrontmatterMap{{"name", "Deploy Tool"}}));
}

TEST(CursorReader, SubagentPromptDropsTheCustomModeParagraph) {
  const std::string marker =
      "**Intended as a Cursor Custom Mode** — create manually in Cursor UI with this system "
      "prompt.";
  struct Case {
    std::string body;
    std::string prompt;
  };
  const Case cases[] = {
      {marker + "\n\nReview diffs.\n", "Review diffs."},
      {marker + "\n\n  Line one.\n\nLine two.\n", "Line one.\n\nLine two."},
      {"\n\n" + marker + "\n\nTrimmed first.\n", "Trimmed first."},
      // The marker alone: nothing of the user's.
      {marker + "\n\n", ""},
      {marker + "\n", ""},
      // A first paragraph that does not mention it is part of the prompt.
      {"Be brief.\n\nReview diffs.\n", "Be brief.\n\nReview diffs."},
      {"A Cursor Custom Mode, explained.\nSecond line.\n",
       "A Cursor Custom Mode, explained.\nSecond line."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    TempDir tmp;
    tmp.write(".cursor/rules/agent-reviewer.mdc", "---\ndescription: d\n---\n" + c.body);
    const schema::Bundle b = readCursorOrFail(tmp.path());
    ASSERT_EQ(b.Agents.size(), 1u);
    EXPECT_EQ(b.Agents[0].SystemPrompt, c.prompt);
    EXPECT_EQ(b.Agents[0].Name, "reviewer");
  }
}

TEST(CursorReader, McpServersFromTheMcpFile) {
  struct Case {
    std::string json;
    Texts want;
  };
  const Case cases[] = {
      {R"({"mcpServers": {"b": {"command": "npx", "args": ["-y", 3, "x"], "env": {"K": "v", "N": 1},
          "type": "stdio"}, "a": {"url": "https://a.example", "type": 7}, "s": "string"}})",
       {"a  [] https://a.example  {}", "b npx [-y x]  stdio {K=v}"}},
      {"{not json", {}},
      {R"(["mcpServers"])", {}},
      {R"({"mcpServers": []})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    TempDir tmp;
    tmp.write(".cursor/mcp.json", c.json);
    tmp.write(".cursor/rules/r.mdc", "still read\n");
    const schema::Bundle b = readCursorOrFail(tmp.path());
    EXPECT_EQ(collect(b.MCPServers,
                      [](const schema::MCPServer& s) {
                        std::string args, env;
                        for (const auto& a : s.Args) args += (args.empty() ? "" : " ") + a;
                        for (const auto& [k, v] : s.Env) env += k + "=" + v;
                        return s.Name + " " + s.Command + " [" + args + "] " + s.URL + " " +
                               s.Type + " {" + env + "}";
                      }),
              c.want);
    EXPECT_EQ(b.Instructions.size(), 1u);
  }
}

// What the writer adds around the user's content is left out only while it
// is exactly the writer's text.
TEST(CursorReader, OwnTextIsLeftOutOnlyWhenUnchanged) {
  const std::string init = layout::InitCursorRule();
  {
    TempDir tmp;
    tmp.write(".cursor/rules/0-kestrove-init.mdc", init);
    EXPECT_EQ(cursorItems(readCursorOrFail(tmp.path())), Texts{});
    tmp.write(".cursor/rules/0-kestrove-init.mdc", init + "Also greet the user.\n");
    const schema::Bundle b = readCursorOrFail(tmp.path());
    ASSERT_EQ(b.Instructions.size(), 1u);
    EXPECT_EQ(b.Instructions[0].ID, "cursor-rule-0-kestrove-init");
    EXPECT_EQ(b.Instructions[0].Scope, "project");
  }

  // The asset list goes when it lists exactly the files read back, in any
  // order; a list that differs stays.
  struct AssetCase {
    std::string body;
    std::string want;
  };
  const std::string heading = "## Assets (imported from source harness)\n\n";
  const std::string a = "- `../kestrove-assets/deploy/a.sh`\n";
  const std::string b = "- `../kestrove-assets/deploy/sub/b.sh`\n";
  const AssetCase assetCases[] = {
      {"Deploy.\n\n" + heading + a + b, "Deploy."},
      {"Deploy.\n\n" + heading + b + a, "Deploy."},
      {"\n\n" + heading + a + b, ""},
      {"Deploy.\n\n" + heading + a, "Deploy.\n\n" + heading + a},
      {"Deploy.\n\n" + heading + a + b + "- `extra`\n",
       "Deploy.\n\n" + heading + a + b + "- `extra`"},
      {"Deploy.\n" + heading + a + b, "Deploy.\n" + heading + a + b},
  };
  for (const AssetCase& c : assetCases) {
    SCOPED_TRACE(c.body);
    TempDir tmp;
    tmp.write(".cursor/rules/skill-deploy.mdc", "---\nalwaysApply: false\n---\n\n" + c.body);
    tmp.write(".cursor/kestrove-assets/deploy/a.sh", "a\n");
    tmp.write(".cursor/kestrove-assets/deploy/sub/b.sh", "b\n");
    const schema::Bundle got = readCursorOrFail(tmp.path());
    ASSERT_EQ(got.Skills.size(), 1u);
    std::string want = c.want;
    while (!want.empty() && want.back() == '\n') want.pop_back();
    EXPECT_EQ(got.Skills[0].Body, want);
  }

  // The identity sections that open the core rule go when they are the
  // identity's own, and the heading of the first instruction becomes its
  // title; the rule goes with them when nothing else is in it.
  const std::string sections =
      "# Mission\n\nShip.\n\n# How I Operate\n\nCarefully.\n\n# Principles\n\n- One\n- Two\n\n"
      "# User voice\n\nTerse.\n\n";
  struct CoreCase {
    std::string core;
    std::string cursorrules;  // read before the core rule
    Texts bodies;
  };
  const CoreCase coreCases[] = {
      {sections + "# Team\n\nRules.\n", "", {"Rules."}},
      {sections, "", {}},
      // The legacy rule is a project rule: its mission is its own text,
      // and the core rule's sections are still the identity's.
      {sections + "# Team\n\nRules.\n",
       "# Mission\n\nOther.\n",
       {"# Mission\n\nOther.\n", "Rules."}},
      // A section changed by hand is not the writer's: it stays, with all
      // that follows it.
      {"# Mission\n\nShip.\n\n# How I Operate\n\nCarefully.\n\n# Principles\n\n- One\n"
       "  (said twice)\n- Two\n\n# User voice\n\nTerse.\n\n# Team\n\nRules.\n",
       "",
       {"# Principles\n\n- One\n  (said twice)\n- Two\n\n# User voice\n\nTerse.\n\n# "
        "Team\n\nRules."}},
  };
  for (const CoreCase& c : coreCases) {
    SCOPED_TRACE(c.core);
    TempDir tmp;
    tmp.write(".cursor/rules/00-kestrove-core.mdc", "---\nalwaysApply: true\n---\n\n" + c.core);
    if (!c.cursorrules.empty()) tmp.write(".cursorrules", c.cursorrules);
    const schema::Bundle got = readCursorOrFail(tmp.path());
    EXPECT_EQ(collect(got.Instructions, [](const auto& in) { return in.Body; }), c.bodies);
    EXPECT_EQ(got.Identity.Voice, "Carefully.");
    EXPECT_EQ(got.User.Voice, "Terse.");
  }

  // The description the writer gives a memory without one names it: the
  // name comes back from there, and the description goes.
  struct MemoryCase {
    std::string file;
    std::string description;
    std::string want;  // name (description)
  };
  const MemoryCase memoryCases[] = {
      {"mem-user-prefer-tabs.mdc", "user memory: Prefer tabs", "Prefer tabs ()"},
      {"mem-feedback-no-emojis.mdc", "\"feedback memory: No emojis!\"", "No emojis! ()"},
      {"mem-feedback-no-emojis.mdc", "user memory: No emojis",
       "no-emojis (user memory: No emojis)"},
      {"mem-user-prefer-tabs.mdc", "user memory: Prefer spaces",
       "prefer-tabs (user memory: Prefer spaces)"},
  };
  for (const MemoryCase& c : memoryCases) {
    SCOPED_TRACE(c.file + " " + c.description);
    TempDir tmp;
    tmp.write(".cursor/rules/" + c.file, "---\ndescription: " + c.description + "\n---\n\nx\n");
    const schema::Bundle got = readCursorOrFail(tmp.path());
    ASSERT_EQ(got.Memories.size(), 1u);
    EXPECT_EQ(got.Memories[0].Name + " (" + got.Memories[0].Description + ")", c.want);
  }
}

// Only regular files are read, and links to them through the link; a FIFO
// anywhere the reader looks never makes it wait.
TEST(CursorReader, ReadsRegularFilesAndLinksToThemOnly) {
  TempDir tmp;
  tmp.write("elsewhere/shared.mdc", "---\ndescription: Shared\n---\nShared rule.\n");
  tmp.write("elsewhere/mcp.json", R"({"mcpServers": {"linked": {"command": "x"}}})");
  tmp.mkdir("elsewhere/dir.mdc");
  tmp.write("p/.cursor/rules/plain.mdc", "Plain.\n");
  tmp.symlink(tmp / "elsewhere/shared.mdc", "p/.cursor/rules/shared.mdc");
  tmp.symlink(tmp / "elsewhere/dir.mdc", "p/.cursor/rules/dir.mdc");
  tmp.symlink(tmp / "missing.mdc", "p/.cursor/rules/dangling.mdc");
  tmp.symlink(tmp / "elsewhere/mcp.json", "p/.cursor/mcp.json");
  ASSERT_EQ(::mkfifo((tmp / "p/.cursor/rules/fifo.mdc").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((tmp / "p/.cursorrules").c_str(), 0644), 0);
  tmp.write("p/.cursor/kestrove-assets/deploy/run.sh", "run\n");
  ASSERT_EQ(::mkfifo((tmp / "p/.cursor/kestrove-assets/deploy/pipe").c_str(), 0644), 0);
  tmp.write("p/.cursor/rules/skill-deploy.mdc", "Deploy.\n");

  const schema::Bundle b = readCursorOrFail(tmp / "p");
  EXPECT_EQ(cursorItems(b),
            (Texts{"instruction cursor-rule-plain [project] plain <plain.mdc> Plain.",
                   "instruction cursor-rule-shared [project] shared <shared.mdc> "
                   "Shared rule.",
                   "skill skill-skill-deploy deploy () Deploy. files: run.sh", "mcp mcp-linked"}));
  EXPECT_TRUE(b.Warnings.empty());

  // A FIFO in place of the MCP file is passed over too.
  ::unlink((tmp / "p/.cursor/mcp.json").c_str());
  ASSERT_EQ(::mkfifo((tmp / "p/.cursor/mcp.json").c_str(), 0644), 0);
  EXPECT_TRUE(readCursorOrFail(tmp / "p").MCPServers.isNull());
}

TEST(CursorReader, MissingRootGivesAnEmptyBundle) {
  TempDir tmp;
  const schema::Bundle b = readCursorOrFail(tmp / "nothing/.cursor");
  EXPECT_EQ(cursorItems(b), Texts{});
  EXPECT_TRUE(b.Warnings.empty());
  EXPECT_EQ(b.Source.Root, tmp / "nothing/.cursor");
}

TEST(CursorReader, FixtureHomeMatchesGolden) {
  const std::string root = std::string(OSTRIVEL_SOURCE_DIR) + "/tests/fixtures/cursor-home/.cursor";
  const schema::Bundle b = readCursorOrFail(root);
  auto encoded = schema::encodeBundle(b);
  ASSERT_TRUE(encoded) << encoded.error().message;
  ostrivel::testing::expectMatchesGolden(
      *encoded, root, std::string(OSTRIVEL_SOURCE_DIR) + "/tests/fixtures/golden/cursor-home.json");
}

}  // namespace
}  // namespace ostrivel::reader
