// The Cline and Roo reader: the fixture projects against golden bundles, the
// rule files and their classes, the legacy single files, the MCP file, and
// what is never opened or read.

#include "reader/cline.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "layout/firstrun.hpp"
#include "reader/claude_home.hpp"
#include "schema/bundle_json.hpp"
#include "support/golden.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"

namespace ostrivel::reader {
namespace {

using ostrivel::testing::collect;
using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

schema::Bundle readClineHome(const std::string& root, const layout::ClineLayout& layout) {
  auto got = ReadClineLayout(root, layout);
  EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message);
  return got ? std::move(*got) : schema::Bundle{};
}

Texts clineInstructions(const schema::Bundle& b) {
  return collect(b.Instructions, [](const schema::Instruction& in) {
    return in.ID + " | " + in.Scope + " | " + in.Title + " | " + in.Source + " | " + in.Body;
  });
}

Texts clineMemories(const schema::Bundle& b) {
  return collect(b.Memories, [](const schema::Memory& m) {
    return m.ID + " | " + m.Type + " | " + m.Name + " | " + m.Body;
  });
}

// The rules directory of each tool, for tests that run over both.
struct ClineTool {
  const layout::ClineLayout* layout;
  std::string rules;  // below the root, with a final "/"
};
const ClineTool kClineTools[] = {{&layout::kCline, ".clinerules/"}, {&layout::kRoo, ".roo/rules/"}};

// ---- The fixture projects ----------------------------------------------------------

struct ClineLayoutFixture {
  const char* dir;  // below tests/fixtures, and the golden file's name
  const layout::ClineLayout* layout;
};

class ClineFixture : public ::testing::TestWithParam<ClineLayoutFixture> {};

TEST_P(ClineFixture, EncodedBundleMatchesGolden) {
  const std::string root = std::string(OSTRIVEL_FIXTURES) + "/" + GetParam().dir;
  const schema::Bundle b = readClineHome(root, *GetParam().layout);
  EXPECT_TRUE(b.Warnings.empty());
  auto encoded = schema::encodeBundle(b);
  ASSERT_TRUE(encoded) << encoded.error().message;
  ostrivel::testing::expectMatchesGolden(
      *encoded, root,
      std::string(OSTRIVEL_FIXTURES) + "/golden/" + GetParam().dir + std::string(".json"));
}

INSTANTIATE_TEST_SUITE_P(Homes, ClineFixture,
                         ::testing::Values(ClineLayoutFixture{"cline-home", &layout::kCline},
                                           ClineLayoutFixture{"roo-home", &layout::kRoo}),
                         [](const ::testing::TestParamInfo<ClineLayoutFixture>& param) {
                           return param.index == 0 ? "Cline" : "Roo";
                         });

// What the golden files hold, spelled out for what matters most.
TEST(ClineReader, FixtureProjectsReadEachKindOnce) {
  const schema::Bundle cline =
      readClineHome(std::string(OSTRIVEL_FIXTURES) + "/cline-home", layout::kCline);
  EXPECT_EQ(collect(cline.Instructions, [](const auto& in) { return in.ID + " " + in.Scope; }),
            (Texts{"cline-00-kestrove-core global", "cline-rule-01-coding-style project",
                   "cline-rule-02-testing project", "cline-flattened-skills-agents project"}))
      << "notes.txt, RULES.MD, drafts/, memory-bank/, the note and the manifest are not read";
  EXPECT_EQ(clineMemories(cline),
            (Texts{"mem-mem-feedback-tabs | feedback | tabs | _Formatting preference_\n\nIndent "
                   "with two spaces in TypeScript and YAML; never tabs.",
                   "mem-mem-team-notes | user | team-notes | The payments team owns "
                   "`src/billing`; my name is Priya and I review their changes."}));
  EXPECT_EQ(cline.Identity.Mission,
            "Keep the checkout service fast and correct for every region we sell in.");
  EXPECT_EQ(cline.Identity.Principles, (Texts{"Tests before merge", "Never commit secrets"}));
  EXPECT_EQ(cline.User.Voice, "Short, direct sentences; no exclamation marks.");
  EXPECT_EQ(cline.User.Name, "Priya");
  ASSERT_EQ(cline.MCPServers.size(), 2u) << "the string entry is passed over";
  EXPECT_EQ(cline.MCPServers[1].Name, "github");
  EXPECT_EQ(cline.MCPServers[1].Args,
            (Texts{"-y", "@modelcontextprotocol/server-github", "--read-only"}));
  EXPECT_EQ(cline.MCPServers[1].Env,
            (std::map<std::string, std::string>{{"GITHUB_TOKEN", "<REDACTED>"}}));
  EXPECT_EQ(cline.MCPServers[0].Type, "http") << "Cline's \"streamableHttp\" is the bundle's http";

  const schema::Bundle roo =
      readClineHome(std::string(OSTRIVEL_FIXTURES) + "/roo-home", layout::kRoo);
  EXPECT_EQ(collect(roo.Instructions, [](const auto& in) { return in.ID; }),
            (Texts{"roo-rule-01-general", "roo-rule-02-sql"}))
      << ".roorules, .roomodes and .roo/rules-code are not read";
  EXPECT_EQ(clineMemories(roo),
            (Texts{"mem-mem-reference-runbook | reference | runbook | # runbook",
                   "mem-mem-user-editor | user | editor | _Tools the user works in_\n\nThe user "
                   "edits in VS Code with the Vim extension."}));
  // The mission and principles of a project rule are that rule's text, not
  // the user's identity.
  EXPECT_EQ(roo.Identity.Mission, "");
  EXPECT_EQ(roo.Identity.Principles, Texts{});
}

// ---- Rule files ------------------------------------------------------------------------

TEST(ClineReader, RuleFilesByName) {
  const struct {
    const char* file;
    const char* content;
    const char* want;  // the item, as clineInstructions() or clineMemories() give it
  } cases[] = {
      {"mem-feedback-tabs.md", "tabs\n", "mem-mem-feedback-tabs | feedback | tabs | tabs"},
      {"mem-.md", "x", "mem-mem- | user |  | x"},
      {"mem-user-project-x.md", "x", "mem-mem-user-project-x | user | project-x | x"},
      {"mem-user-.md", "x", "mem-mem-user- | user |  | x"},
      {"mem-users-x.md", "x", "mem-mem-users-x | user | users-x | x"},
      {"mem-reference-api.md", "# API\n", "mem-mem-reference-api | reference | api | # API"},
      {"mem-project-a.md", "# A\n\nOne sentence.\n\n",
       "mem-mem-project-a | project | a | One sentence."},
      {"mem-user-b.md", "#No blank\nbody", "mem-mem-user-b | user | b | #No blank\nbody"},
      {"mem.md", " x ", "{rule}mem | project | mem | mem.md | x"},
      {"README.md", "\n# Read me\n\n", "{rule}README | project | README | README.md | # Read me"},
      {"00-kestrove-core.md", "# Mission\n\nM\n",
       "{own}00-kestrove-core | global | 00-kestrove-core | 00-kestrove-core.md | # Mission\n\nM"},
      {"0-kestrove-init.md", "# edited\n",
       "{own}0-kestrove-init | global | 0-kestrove-init | 0-kestrove-init.md | # edited"},
      {"zz-kestrove-skills-and-agents.md", "## Skill: s\n",
       "{flat} | project | {flatTitle} | zz-kestrove-skills-and-agents.md | ## Skill: s"},
  };
  for (const ClineTool& tool : kClineTools) {
    const layout::ClineLayout& l = *tool.layout;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(l.tool) + " " + c.file);
      schema::Bundle b;
      classifyClineRule(l, c.file, c.content, b);
      std::string want = c.want;
      for (const auto& [mark, text] :
           std::vector<std::pair<std::string, std::string_view>>{{"{rule}", l.ruleIDPrefix},
                                                                 {"{own}", l.ownRuleIDPrefix},
                                                                 {"{flatTitle}", l.flattenedTitle},
                                                                 {"{flat}", l.flattenedID}}) {
        if (const auto at = want.find(mark); at != std::string::npos) {
          want.replace(at, mark.size(), text);
        }
      }
      Texts got = clineMemories(b);
      for (std::string& in : clineInstructions(b)) got.push_back(std::move(in));
      EXPECT_EQ(got, Texts{want});
    }
  }
}

TEST(ClineReader, OnlyMarkdownFilesOfTheRulesDirectoryInNameOrder) {
  for (const ClineTool& tool : kClineTools) {
    SCOPED_TRACE(tool.layout->tool);
    TempDir tmp;
    tmp.write(tool.rules + "00-kestrove-core.md", "core");
    // Edited, so read; "0-" sorts before "00-".
    tmp.write(tool.rules + "0-kestrove-init.md", "edited init");
    tmp.write(tool.rules + "b.md", "b");
    tmp.write(tool.rules + "a.md", "a");
    tmp.write(tool.rules + "notes.txt", "not markdown");
    tmp.write(tool.rules + "UPPER.MD", "not .md");
    tmp.write(tool.rules + "sub/inner.md", "in a subdirectory");
    tmp.mkdir(tool.rules + "dir.md");
    const schema::Bundle b = readClineHome(tmp.path(), *tool.layout);
    EXPECT_EQ(collect(b.Instructions, [](const auto& in) { return in.Body; }),
              (Texts{"edited init", "core", "a", "b"}));
    EXPECT_TRUE(b.Warnings.empty());
  }
}

TEST(ClineReader, UnchangedFirstRunRuleIsTheProgramsOwn) {
  for (const ClineTool& tool : kClineTools) {
    SCOPED_TRACE(tool.layout->tool);
    const std::string own = layout::InitRule(tool.layout->tool);
    const std::string other = layout::InitRule(tool.layout == &layout::kCline ? "roo" : "cline");
    const struct {
      std::string content;
      bool kept;
    } cases[] = {{own, false}, {own + "Also list the MCP servers.\n", true}, {other, true}};
    for (const auto& c : cases) {
      TempDir tmp;
      tmp.write(tool.rules + "0-kestrove-init.md", c.content);
      tmp.write(tool.rules + "rule.md", "r");
      const schema::Bundle b = readClineHome(tmp.path(), *tool.layout);
      ASSERT_EQ(b.Instructions.size(), c.kept ? 2u : 1u);
      if (c.kept) {
        EXPECT_EQ(b.Instructions[0].ID,
                  std::string(tool.layout->ownRuleIDPrefix) + "0-kestrove-init");
        EXPECT_EQ(b.Instructions[0].Scope, "global");
      }
    }
  }
}

// ---- Legacy single files -----------------------------------------------------------------

TEST(ClineReader, LegacySingleRuleFile) {
  const struct {
    const layout::ClineLayout* layout;
    std::vector<std::pair<std::string, std::string>> files;  // "dir/" makes a directory
    Texts want;
  } cases[] = {
      // Cline: .clinerules itself, when it is not a directory; untrimmed, even empty.
      {&layout::kCline,
       {{".clinerules", "\n  Legacy rules.  \n"}},
       {"cline-legacy | global | .clinerules | .clinerules | \n  Legacy rules.  \n"}},
      {&layout::kCline,
       {{".clinerules", ""}},
       {"cline-legacy | global | .clinerules | .clinerules | "}},
      {&layout::kCline, {{".roorules", "not Cline's"}}, {}},
      // Roo: .roorules when .roo/rules cannot be listed.
      {&layout::kRoo,
       {{".roorules", " legacy "}},
       {"roo-legacy | global | .roorules | .roorules |  legacy "}},
      {&layout::kRoo,
       {{".roo/rules", "a file"}, {".roorules", "legacy"}},
       {"roo-legacy | global | .roorules | .roorules | legacy"}},
      {&layout::kRoo, {{".roo/rules/", ""}, {".roorules", "legacy"}}, {}},
      {&layout::kRoo,
       {{".roo/rules/x.md", "x"}, {".roorules", "legacy"}},
       {"roo-rule-x | project | x | x.md | x"}},
      {&layout::kRoo, {{".clinerules", "not Roo's"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout->tool) + " " + c.files[0].first);
    TempDir tmp;
    for (const auto& [rel, content] : c.files) {
      if (rel.ends_with('/')) {
        tmp.mkdir(rel);
      } else {
        tmp.write(rel, content);
      }
    }
    EXPECT_EQ(clineInstructions(readClineHome(tmp.path(), *c.layout)), c.want);
  }
}

// ---- The MCP file ------------------------------------------------------------------------

TEST(ClineReader, McpFile) {
  const struct {
    const char* content;
    Texts want;  // name | command | args | url | env
  } cases[] = {
      {R"({"mcpServers": {"b": {"command": "npx", "args": ["-y", 1, "srv", null],
           "env": {"K": "v", "N": 1}, "type": "stdio"},
           "a": {"url": "https://a.example/mcp", "command": 7}}})",
       {"a |  |  | https://a.example/mcp | ", "b | npx | -y,srv, |  | K=v,"}},
      {R"({"mcpServers": [{"command": "x"}]})", {}},
      {R"({"mcpServers": {"a": "npx", "b": ["x"]}})", {}},
      {R"({"servers": {"a": {"command": "x"}}})", {}},
      {R"({"mcpServers": {"a": {"command": "x"}})", {}},  // malformed
      {"[]", {}},
  };
  for (const ClineTool& tool : kClineTools) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(tool.layout->tool) + " " + c.content);
      TempDir tmp;
      tmp.write(std::string(tool.layout->mcpFile), c.content);
      const schema::Bundle b = readClineHome(tmp.path(), *tool.layout);
      EXPECT_EQ(collect(b.MCPServers,
                        [](const schema::MCPServer& s) {
                          std::string args, env;
                          for (const auto& a : s.Args) args += a + ",";
                          for (const auto& [k, v] : s.Env) env += k + "=" + v + ",";
                          EXPECT_EQ(s.ID, "mcp-" + s.Name);
                          EXPECT_EQ(s.Type, s.Name == "b" ? "stdio" : "");
                          return s.Name + " | " + s.Command + " | " + args + " | " + s.URL + " | " +
                                 env;
                        }),
                c.want);
    }
  }
}

TEST(ClineReader, ServersComeAfterEveryRuleItem) {
  TempDir tmp;
  tmp.write("cline-mcp.json", R"({"mcpServers": {"s": {"command": "x"}}})");
  tmp.write(".clinerules/mem-user-a.md", "a");
  tmp.write(".clinerules/r.md", "r");
  const schema::Bundle b = readClineHome(tmp.path(), layout::kCline);
  EXPECT_EQ(b.Memories.size(), 1u);
  EXPECT_EQ(b.Instructions.size(), 1u);
  EXPECT_EQ(b.MCPServers.size(), 1u);
  EXPECT_EQ(b.Source.Tool, "cline");
  EXPECT_EQ(b.Source.Root, tmp.path());
  EXPECT_TRUE(b.Source.ReadOnly);
}

// ---- Links and special files ----------------------------------------------------------------

// A link to a file is read through the link wherever it points; a FIFO is
// never opened (it would hang the reader), nor is a link to a directory or a
// dangling link; none of them leaves a warning.
TEST(ClineReader, LinksAreReadThroughAndSpecialFilesNeverOpened) {
  for (const ClineTool& tool : kClineTools) {
    SCOPED_TRACE(tool.layout->tool);
    TempDir tmp;
    tmp.write("dotfiles/style.md", "from dotfiles");
    tmp.write("dotfiles/mcp.json", R"({"mcpServers": {"linked": {"command": "x"}}})");
    tmp.write("dotfiles/dir/inner.md", "below a linked directory");
    const std::string p = "p/";
    tmp.write(p + tool.rules + "real.md", "real");
    // Relative and climbing out of the project, as GNU stow links.
    std::string up;
    for (const char ch : p + tool.rules) up += ch == '/' ? "../" : "";
    tmp.symlink(up + "dotfiles/style.md", p + tool.rules + "stow.md");
    tmp.symlink(tmp / "dotfiles/style.md", p + tool.rules + "chezmoi.md");
    tmp.symlink(tmp / "dotfiles/missing.md", p + tool.rules + "dangling.md");
    tmp.symlink(tmp / "dotfiles/dir", p + tool.rules + "dir.md");
    ostrivel::testing::makeFifo(tmp, p + tool.rules + "fifo.md");
    tmp.symlink(tmp / "dotfiles/mcp.json", p + std::string(tool.layout->mcpFile));

    const schema::Bundle b =
        ostrivel::testing::readGuarded({tmp / (p + tool.rules + "fifo.md")},
                                       [&] { return readClineHome(tmp / "p", *tool.layout); });
    EXPECT_EQ(collect(b.Instructions, [](const auto& in) { return in.Source + "=" + in.Body; }),
              (Texts{"chezmoi.md=from dotfiles", "real.md=real", "stow.md=from dotfiles"}));
    ASSERT_EQ(b.MCPServers.size(), 1u);
    EXPECT_EQ(b.MCPServers[0].Name, "linked");
    EXPECT_TRUE(b.Warnings.empty());
  }
}

TEST(ClineReader, FifosInPlaceOfTheSingleFilesAreNeverOpened) {
  for (const ClineTool& tool : kClineTools) {
    SCOPED_TRACE(tool.layout->tool);
    TempDir tmp;
    // The legacy file (Cline's is the rules path itself) and the MCP file.
    ostrivel::testing::makeFifo(tmp, "p/" + std::string(tool.layout->legacyFile));
    ostrivel::testing::makeFifo(tmp, "p/" + std::string(tool.layout->mcpFile));
    const schema::Bundle b =
        ostrivel::testing::readGuarded({tmp / ("p/" + std::string(tool.layout->legacyFile)),
                                        tmp / ("p/" + std::string(tool.layout->mcpFile))},
                                       [&] { return readClineHome(tmp / "p", *tool.layout); });
    EXPECT_TRUE(b.Instructions.empty());
    EXPECT_TRUE(b.MCPServers.empty());
  }
}

// Cline's .clinerules and Roo's .roo may be links to a shared rules tree: the
// reader follows them (it only reads).
TEST(ClineReader, LinkedRulesDirectoryIsRead) {
  for (const ClineTool& tool : kClineTools) {
    SCOPED_TRACE(tool.layout->tool);
    TempDir tmp;
    tmp.write("shared/rules/r.md", "shared rule");
    const std::string top = tool.rules.substr(0, tool.rules.find('/'));
    tmp.symlink(tool.layout == &layout::kCline ? tmp / "shared/rules" : tmp / "shared", "p/" + top);
    const schema::Bundle b = readClineHome(tmp / "p", *tool.layout);
    EXPECT_EQ(collect(b.Instructions, [](const auto& in) { return in.Body; }),
              (Texts{"shared rule"}));
  }
}

TEST(ClineReader, MissingOrEmptyRootGivesAnEmptyBundle) {
  TempDir tmp;
  for (const ClineTool& tool : kClineTools) {
    const schema::Bundle b = readClineHome(tmp / "missing", *tool.layout);
    EXPECT_TRUE(b.Instructions.empty() && b.Memories.empty() && b.MCPServers.empty());
    EXPECT_TRUE(b.Warnings.empty());
  }
  auto cwd = ReadCline("");
  ASSERT_TRUE(cwd);
  EXPECT_EQ(cwd->Source.Root, std::filesystem::current_path().string());
  auto roo = ReadRoo("");
  ASSERT_TRUE(roo);
  EXPECT_EQ(roo->Source.Tool, "roo");
}

}  // namespace
}  // namespace ostrivel::reader
