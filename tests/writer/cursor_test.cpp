// The Cursor writer: the layout of each kind of root, the rule files it
// makes, front matter that YAML and the reader both take as the same text,
// links planted in the root, dry runs, the write policy and failed writes;
// and its cases in the round-trip table.

#include "writer/cursor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "layout/firstrun.hpp"
#include "manifest/manifest.hpp"
#include "reader/cursor.hpp"
#include "support/degradations.hpp"
#include "support/python.hpp"
#include "support/round_trip.hpp"
#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"
#include "support/tree.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {
namespace {

using ostrivel::testing::collect;
using ostrivel::testing::ScopedEnv;
using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

// ---- Bundles ----------------------------------------------------------------

schema::Bundle richCursorBundle() {
  schema::Bundle b = schema::newBundle("claude-code", "/home/u/.claude");
  b.Identity.Mission = "Ship small changes.";
  b.Identity.Voice = "Read first.";
  b.Identity.Principles = {"Tests first", "No secrets"};
  b.User.Voice = "Terse.";
  b.Instructions.push_back({.ID = "claude-md-global",
                            .Scope = "global",
                            .Title = "Team rules",
                            .Body = "Use the monorepo tools.",
                            .Source = "CLAUDE.md"});
  b.Instructions.push_back(
      {.ID = "p", .Scope = "project", .Title = "Repo only", .Body = "Not carried."});
  b.Memories.push_back(
      {.ID = "mem-tabs", .Name = "Prefer tabs", .Type = "user", .Body = "Indent with tabs."});
  b.Memories.push_back({.ID = "mem-emoji",
                        .Name = "No emojis",
                        .Description = "Style rule",
                        .Type = "feedback",
                        .Body = "Never use emojis."});
  b.Memories.push_back({.ID = "mem-empty", .Name = "Empty", .Type = "user", .Body = ""});
  b.Memories.push_back({.ID = "mem-odd", .Name = "Odd", .Type = "a/b", .Body = "odd"});
  b.Skills.push_back({.ID = "skill-deploy",
                      .Name = "Deploy Tool",
                      .Description = "Deploy it",
                      .Body = "Steps.",
                      .Frontmatter = {{"name", "Deploy Tool"}, {"allowed-tools", "Bash"}},
                      .Files = {{"run.sh", "run\n", "exec"},
                                {"scripts/check.sh", "check\n", ""},
                                {"../x", "escapes\n", ""}}});
  b.Agents.push_back({.ID = "agent-reviewer",
                      .Name = "Reviewer",
                      .Description = "Reviews diffs",
                      .Model = "sonnet",
                      .Tools = {"Read"},
                      .SystemPrompt = "Review diffs."});
  b.MCPServers.push_back({.ID = "mcp-issues",
                          .Name = "issues",
                          .Command = "npx",
                          .Args = {"-y", "issues-mcp"},
                          .Env = {{"TOKEN", "<REDACTED>"}}});
  b.MCPServers.push_back(
      {.ID = "mcp-docs", .Name = "docs", .URL = "https://docs.example/mcp", .Type = "http"});
  b.Hooks.push_back({.ID = "hook-guard",
                     .Name = "guard.sh",
                     .Event = "PreToolUse",
                     .Language = "bash",
                     .Body = "exit 0\n"});
  b.Commands.push_back({.ID = "cmd-ship", .Name = "ship", .Body = "Ship it."});
  return b;
}

// What the Cursor reader gives back from a root written from `richCursorBundle`.
schema::Bundle richCursorReadBack() {
  schema::Bundle b = ostrivel::testing::readBackStart("cursor");
  b.Identity.Mission = "Ship small changes.";
  b.Identity.Voice = "Read first.";
  b.Identity.Principles = {"Tests first", "No secrets"};
  b.User.Voice = "Terse.";
  // The identity sections are the identity's; the first global
  // instruction's heading is the core rule's title.
  b.Instructions.push_back({.ID = "cursor-kestrove-core",
                            .Scope = "global",
                            .Title = "Team rules",
                            .Body = "Use the monorepo tools.",
                            .Source = "00-kestrove-core.mdc"});
  // In the order of the file names; names from the stems, except where the
  // writer's own description still names the memory.
  b.Memories.push_back({.ID = "mem-mem-a-b-odd",
                        .Name = "a-b-odd",
                        .Description = "a/b memory: Odd",
                        .Type = "user",
                        .Body = "odd"});
  b.Memories.push_back({.ID = "mem-mem-feedback-no-emojis",
                        .Name = "no-emojis",
                        .Description = "Style rule",
                        .Type = "feedback",
                        .Body = "Never use emojis."});
  // A memory without a body is written, and named by its own description.
  b.Memories.push_back({.ID = "mem-mem-user-empty", .Name = "Empty", .Type = "user", .Body = ""});
  b.Memories.push_back({.ID = "mem-mem-user-prefer-tabs",
                        .Name = "Prefer tabs",
                        .Type = "user",
                        .Body = "Indent with tabs."});
  b.Skills.push_back({.ID = "skill-skill-deploy-tool",
                      .Name = "deploy-tool",
                      .Description = "Deploy it",
                      .Body = "Steps.",
                      .Frontmatter = {{"description", "Deploy it"}},
                      // The asset marked "exec" comes back marked from its bits.
                      .Files = {{"run.sh", "run\n", "exec"}, {"scripts/check.sh", "check\n", ""}}});
  b.Agents.push_back({.ID = "agent-agent-reviewer",
                      .Name = "reviewer",
                      .Description = "Reviews diffs",
                      .SystemPrompt = "Review diffs."});
  b.MCPServers.push_back(
      {.ID = "mcp-docs", .Name = "docs", .URL = "https://docs.example/mcp", .Type = "http"});
  b.MCPServers.push_back({.ID = "mcp-issues",
                          .Name = "issues",
                          .Command = "npx",
                          .Args = {"-y", "issues-mcp"},
                          .Env = {{"TOKEN", "<REDACTED>"}}});
  return b;
}

// Texts a YAML reader would take for another type, or that end a plain
// scalar early, or that only a quoted scalar keeps.
const std::vector<std::string> kCursorHostileTexts = {
    "-",
    "true",
    "null",
    "1.0",
    "~",
    "*star",
    "&anchor",
    "a: b",
    "# hash",
    "x #y",
    "ends:",
    "'quoted'",
    "\"dq\"",
    "yes",
    "[list]",
    "{map}",
    "@at",
    "`tick`",
    "%pct",
    "!tag",
    "|pipe",
    ">fold",
    "0x1F",
    "2024-01-02",
    "multi\nline",
    "  spaced  ",
    "tab\there",
    "back\\slash",
    "Ünïcode — dash",
    "<<",
    "=",
};

schema::Bundle hostileCursorBundle() {
  schema::Bundle b = schema::newBundle("claude-code", "/r");
  for (std::size_t i = 0; i < kCursorHostileTexts.size(); ++i) {
    const std::string n = std::to_string(i);
    b.Memories.push_back({.ID = "m" + n,
                          .Name = "memory " + n,
                          .Description = kCursorHostileTexts[i],
                          .Type = "project",
                          .Body = "body " + n});
    b.Skills.push_back(
        {.ID = "s" + n, .Name = "skill " + n, .Description = kCursorHostileTexts[i], .Body = "b"});
    b.Agents.push_back({.ID = "a" + n,
                        .Name = "agent " + n,
                        .Description = kCursorHostileTexts[i],
                        .SystemPrompt = "p"});
  }
  b.Hooks.push_back({.ID = "h", .Name = "h.sh", .Event = "Stop", .Language = "bash"});
  return b;
}

// ---- Helpers ----------------------------------------------------------------

void writeOrFail(const schema::Bundle& b, const std::string& root, const WriteOptions& o = {}) {
  const Status s = WriteCursor(b, root, o);
  ASSERT_TRUE(s) << s.error().message;
}

// Every file below `root`, relative, sorted.
Texts writtenFilesBelow(const std::string& root) {
  return ostrivel::testing::filesOf(ostrivel::testing::treeSnapshot(root));
}

Texts expectedLocations(const std::string& root) {
  auto m = manifest::ReadManifest(root);
  EXPECT_TRUE(m) << (m ? "" : m.error().message);
  Texts out;
  if (m) {
    for (const auto& c : m->Checks) out.push_back(c.ID + " " + c.ExpectedLocation);
  }
  return out;
}

// ---- Tests ------------------------------------------------------------------

TEST(CursorWriter, LaysOutCursorsOwnDirectoryAndAProject) {
  struct Case {
    std::string root;
    std::string prefix;  // of every file but the manifest
  };
  // A trailing separator does not make Cursor's own directory a project.
  for (const Case& c :
       {Case{"home/u/.cursor", ""}, Case{"home/v/.cursor/", ""}, Case{"work/app", ".cursor/"}}) {
    SCOPED_TRACE(c.root);
    TempDir tmp;
    writeOrFail(richCursorBundle(), tmp / c.root);
    const std::string p = c.prefix;
    Texts want{p + "kestrove-assets/deploy-tool/run.sh",
               p + "kestrove-assets/deploy-tool/scripts/check.sh",
               p + "mcp.json",
               p + "rules/0-kestrove-init.mdc",
               p + "rules/00-kestrove-core.mdc",
               p + "rules/agent-reviewer.mdc",
               p + "rules/mem-a-b-odd.mdc",
               p + "rules/mem-feedback-no-emojis.mdc",
               p + "rules/mem-user-empty.mdc",
               p + "rules/mem-user-prefer-tabs.mdc",
               p + "rules/skill-deploy-tool.mdc",
               p + "rules/zz-kestrove-hooks-lost.mdc",
               "kestrove-manifest.json"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(writtenFilesBelow(tmp / c.root), want);
    // The manifest names the files written, relative to its own directory;
    // a memory with an empty body is written too.
    EXPECT_EQ(expectedLocations(tmp / c.root),
              (Texts{"identity.mission ", "identity.voice ", "principle.0 ", "principle.1 ",
                     "skill-deploy " + p + "rules/skill-deploy-tool.mdc",
                     "mem-tabs " + p + "rules/mem-user-prefer-tabs.mdc",
                     "mem-emoji " + p + "rules/mem-feedback-no-emojis.mdc",
                     "mem-empty " + p + "rules/mem-user-empty.mdc",
                     "mem-odd " + p + "rules/mem-a-b-odd.mdc",
                     "agent-reviewer " + p + "rules/agent-reviewer.mdc", "cmd-ship ", "hook-guard ",
                     "mcp-issues " + p + "mcp.json", "mcp-docs " + p + "mcp.json"}));
  }

  // "." inside ~/.cursor is Cursor's own directory, as the reader takes it.
  TempDir tmp;
  tmp.mkdir("home/.cursor");
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(tmp / "home/.cursor");
  const Status s = WriteCursor(richCursorBundle(), ".", {});
  std::filesystem::current_path(old);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_TRUE(tmp.exists("home/.cursor/rules/00-kestrove-core.mdc"));
  EXPECT_FALSE(tmp.exists("home/.cursor/.cursor"));
}

TEST(CursorWriter, EmptyRootIsTheHomeCursorDirectory) {
  TempDir tmp;
  const ScopedEnv home("HOME", tmp / "home");
  writeOrFail(richCursorBundle(), "");
  EXPECT_TRUE(tmp.exists("home/.cursor/rules/mem-user-prefer-tabs.mdc"));
  EXPECT_TRUE(tmp.exists("home/.cursor/kestrove-manifest.json"));
  const Texts locations = expectedLocations(tmp / "home/.cursor");
  EXPECT_NE(
      std::find(locations.begin(), locations.end(), "mem-tabs rules/mem-user-prefer-tabs.mdc"),
      locations.end());
  EXPECT_NE(std::find(locations.begin(), locations.end(), "mcp-docs mcp.json"), locations.end());
}

TEST(CursorWriter, RuleFilesAsWritten) {
  TempDir tmp;
  writeOrFail(richCursorBundle(), tmp.path());
  EXPECT_EQ(tmp.read(".cursor/rules/00-kestrove-core.mdc"),
            "---\ndescription: Core identity + instructions imported by kestrove\n"
            "alwaysApply: true\n---\n\n"
            "# Mission\n\nShip small changes.\n\n# How I Operate\n\nRead first.\n\n"
            "# Principles\n\n- Tests first\n- No secrets\n\n# User voice\n\nTerse.\n\n"
            "# Team rules\n\nUse the monorepo tools.\n\n");
  EXPECT_EQ(tmp.read(".cursor/rules/mem-user-prefer-tabs.mdc"),
            "---\ndescription: \"user memory: Prefer tabs\"\nalwaysApply: true\n---\n\n"
            "Indent with tabs.\n");
  EXPECT_EQ(tmp.read(".cursor/rules/mem-feedback-no-emojis.mdc"),
            "---\ndescription: Style rule\nalwaysApply: true\n---\n\nNever use emojis.\n");
  EXPECT_EQ(tmp.read(".cursor/rules/skill-deploy-tool.mdc"),
            "---\ndescription: Deploy it\nalwaysApply: false\n---\n\nSteps.\n\n"
            "## Assets (imported from source harness)\n\n"
            "- `../kestrove-assets/deploy-tool/run.sh`\n"
            "- `../kestrove-assets/deploy-tool/scripts/check.sh`\n");
  // An asset marked "exec" keeps its execute bits; the others are plain files.
  EXPECT_EQ(ostrivel::testing::modeOf(tmp / ".cursor/kestrove-assets/deploy-tool/run.sh"), 0755u);
  EXPECT_EQ(ostrivel::testing::modeOf(tmp / ".cursor/rules/skill-deploy-tool.mdc"), 0644u);
  EXPECT_EQ(tmp.read(".cursor/rules/agent-reviewer.mdc"),
            "---\ndescription: Reviews diffs\nalwaysApply: false\n---\n\n"
            "**Intended as a Cursor Custom Mode** — create manually in Cursor UI with this system "
            "prompt.\n\nReview diffs.\n");
  EXPECT_EQ(tmp.read(".cursor/rules/zz-kestrove-hooks-lost.mdc"),
            "---\ndescription: \"Notice: hooks dropped during kestrove import\"\n"
            "alwaysApply: false\n---\n\n"
            "**Hooks are not kestrove to Cursor.**\n\n"
            "Your source harness had the following hooks. They were NOT translated:\n\n"
            "- `guard.sh` (event: PreToolUse, language: bash)\n\n"
            "Cursor does not have an equivalent event system. Re-implement these as background "
            "scripts or editor commands if you need them.\n");
  EXPECT_EQ(tmp.read(".cursor/rules/0-kestrove-init.mdc"),
            "---\ndescription: First-run verification — agent reads manifest, self-tests recall, "
            "surfaces import gaps to user\nalwaysApply: true\n---\n\n" +
                layout::InitMarkdown("cursor"));
  EXPECT_EQ(tmp.read(".cursor/mcp.json"),
            "{\n  \"mcpServers\": {\n    \"docs\": {\n      \"type\": \"http\",\n"
            "      \"url\": \"https://docs.example/mcp\"\n    },\n    \"issues\": {\n"
            "      \"args\": [\n        \"-y\",\n        \"issues-mcp\"\n      ],\n"
            "      \"command\": \"npx\",\n      \"env\": {\n"
            "        \"TOKEN\": \"\\u003cREDACTED\\u003e\"\n      }\n    }\n  }\n}");

  const auto m = manifest::ReadManifest(tmp.path());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->TargetTool, "cursor");
  EXPECT_EQ(m->TargetLimitations.size(), 3u);
  ASSERT_EQ(m->KnownDegradations.size(), 3u);
  EXPECT_EQ(m->KnownDegradations[0], (manifest::Degradation{.Kind = "hooks_dropped",
                                                            .Reason = "Cursor has no event system",
                                                            .SourceCount = 1}));
  EXPECT_EQ(ostrivel::testing::kindsOf(m->KnownDegradations),
            (std::vector<std::string>{"hooks_dropped 1", "project_instructions_dropped 1",
                                      "commands_dropped 1"}));
}

TEST(CursorWriter, MemoryRulesAreNamedByTypeAndName) {
  struct Case {
    std::string type;
    std::string name;
    std::string file;
    std::string description;  // the front-matter line's value
  };
  const std::string longType(240, 't');
  const Case cases[] = {
      {"feedback", "No emojis!", "mem-feedback-no-emojis.mdc", "\"feedback memory: No emojis!\""},
      {"", "Prefer tabs", "mem-user-prefer-tabs.mdc", "\"user memory: Prefer tabs\""},
      {"a/b", "Prefer tabs", "mem-a-b-prefer-tabs.mdc", "\"a/b memory: Prefer tabs\""},
      {"..", "X", "mem-unnamed-x.mdc", "\".. memory: X\""},
      {"team notes", "", "mem-team notes-unnamed.mdc", "\"team notes memory:\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + "/" + c.name);
    TempDir tmp;
    schema::Bundle b = schema::newBundle("x", "/r");
    b.Memories.push_back({.ID = "m", .Name = c.name, .Type = c.type, .Body = "body"});
    writeOrFail(b, tmp.path());
    EXPECT_EQ(tmp.read(".cursor/rules/" + c.file),
              "---\ndescription: " + c.description + "\nalwaysApply: true\n---\n\nbody\n");
    EXPECT_EQ(writtenFilesBelow(tmp / ".cursor/rules"), (Texts{"0-kestrove-init.mdc", c.file}));
  }

  // A type too long to stand beside the slug in one file name gives way.
  TempDir tmp;
  schema::Bundle b = schema::newBundle("x", "/r");
  b.Memories.push_back({.ID = "m", .Name = std::string(200, 'n'), .Type = longType, .Body = "b"});
  writeOrFail(b, tmp.path());
  const Texts files = writtenFilesBelow(tmp / ".cursor/rules");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].size(), 255u);
  EXPECT_TRUE(files[1].starts_with("mem-ttt")) << files[1];
  EXPECT_TRUE(files[1].ends_with("-" + std::string(200, 'n') + ".mdc")) << files[1];
  EXPECT_EQ(expectedLocations(tmp.path()), Texts{"m .cursor/rules/" + files[1]});
}

TEST(CursorWriter, CoreRuleOnlyForIdentityOrGlobalInstructions) {
  TempDir tmp;
  schema::Bundle b = schema::newBundle("x", "/r");
  b.Instructions.push_back({.ID = "p", .Scope = "project", .Body = "project only"});
  b.Instructions.push_back({.ID = "g", .Scope = "Global", .Body = "not exactly global"});
  writeOrFail(b, tmp / "a");
  EXPECT_FALSE(tmp.exists("a/.cursor/rules/00-kestrove-core.mdc"));
  EXPECT_EQ(writtenFilesBelow(tmp / "a"),
            (Texts{".cursor/rules/0-kestrove-init.mdc", "kestrove-manifest.json"}));

  // Texts go in as they are; an empty title gives the line "# ".
  b.Instructions.push_back({.ID = "g2", .Scope = "global", .Body = "  kept as is  "});
  writeOrFail(b, tmp / "b");
  EXPECT_EQ(tmp.read("b/.cursor/rules/00-kestrove-core.mdc"),
            "---\ndescription: Core identity + instructions imported by kestrove\n"
            "alwaysApply: true\n---\n\n#\x20\n\n  kept as is  \n\n");
}

// Every front matter written is YAML that PyYAML reads to the text the
// reader reads back: descriptions are strings whatever they hold, and
// alwaysApply is a boolean.
TEST(CursorWriter, FrontMatterIsYamlOfTheSameTexts) {
  TempDir tmp;
  const schema::Bundle b = hostileCursorBundle();
  writeOrFail(b, tmp / "root");
  const char* const kLoad = R"(import json, os, sys, yaml
out = {}
for d, _, names in os.walk(sys.argv[1]):
    for n in sorted(names):
        if not n.endswith(".mdc"):
            continue
        text = open(os.path.join(d, n), "rb").read().decode("utf-8")
        if not text.startswith("---\n") or "\n---\n" not in text[3:]:
            out[n] = {"error": "no front matter"}
            continue
        try:
            fm = yaml.safe_load(text[4:text.index("\n---\n", 3)])
        except yaml.YAMLError as e:
            out[n] = {"error": str(e)}
            continue
        out[n] = {k: [type(v).__name__, v if isinstance(v, (str, bool)) else repr(v)]
                  for k, v in fm.items()}
print(json.dumps(out))
)";
  const nlohmann::json got =
      ostrivel::testing::runPythonJson(tmp, kLoad, {tmp / "root/.cursor/rules"});
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(got.size(),
            3 * kCursorHostileTexts.size() + 2);  // and the hooks notice and first-run rule
  for (const auto& [name, fields] : got.items()) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(fields.contains("error")) << fields.dump();
    EXPECT_EQ(fields["alwaysApply"][0], "bool");
    ASSERT_TRUE(fields.contains("description"));
    EXPECT_EQ(fields["description"][0], "str") << fields.dump();
  }

  auto read = reader::ReadCursor(tmp / "root");
  ASSERT_TRUE(read);
  std::map<std::string, std::string> readBack;  // skill ID -> description
  for (const schema::Skill& s : read->Skills) readBack[s.ID] = s.Description;
  ASSERT_EQ(readBack.size(), kCursorHostileTexts.size());
  for (std::size_t i = 0; i < kCursorHostileTexts.size(); ++i) {
    SCOPED_TRACE(kCursorHostileTexts[i]);
    const std::string want = singleLine(kCursorHostileTexts[i]);
    const std::string n = std::to_string(i);
    EXPECT_EQ(got["skill-skill-" + n + ".mdc"]["description"][1], want);
    EXPECT_EQ(got["agent-agent-" + n + ".mdc"]["description"][1], want);
    EXPECT_EQ(got["mem-project-memory-" + n + ".mdc"]["description"][1], want);
    EXPECT_EQ(readBack["skill-skill-skill-" + n], want);
  }
  EXPECT_EQ(got["zz-kestrove-hooks-lost.mdc"]["description"][1],
            "Notice: hooks dropped during kestrove import");

  // mcp.json is JSON whose servers' args are lists of strings.
  schema::Bundle m = schema::newBundle("x", "/r");
  m.MCPServers.push_back({.Name = "true", .Command = "1.0", .Args = {"-", "null", "~", "*a"}});
  writeOrFail(m, tmp / "mcp");
  const nlohmann::json mcp = ostrivel::testing::runPythonJson(
      tmp,
      "import json, sys\n"
      "s = json.load(open(sys.argv[1]))['mcpServers']\n"
      "print(json.dumps({k: [type(v['command']).__name__, [type(a).__name__ for a in v['args']],"
      " v['args']] for k, v in s.items()}))\n",
      {tmp / "mcp/.cursor/mcp.json"}, "mcp.py");
  EXPECT_EQ(mcp,
            nlohmann::json::parse(
                R"({"true": ["str", ["str", "str", "str", "str"], ["-", "null", "~", "*a"]]})"));
}

// A link planted below the root, as a cloned repository may hold, never
// takes a write elsewhere: the write fails, and what the link points to is
// left as it was.
TEST(CursorWriter, LinksBelowTheRootNeverRedirectAWrite) {
  struct Case {
    std::string root;   // below the temporary directory
    std::string link;   // planted below the root, pointing at outside/
    std::string error;  // the start of the write's error
  };
  const Case cases[] = {
      {"app", ".cursor", "refusing to follow symbolic link"},
      {"app", ".cursor/rules", "refusing to follow symbolic link"},
      {"home/.cursor", "rules", "refusing to follow symbolic link"},
      {"app", ".cursor/kestrove-assets", "refusing to follow symbolic link"},
      {"app", ".cursor/kestrove-assets/deploy-tool", "refusing to follow symbolic link"},
  };
  for (const Case& c : cases) {
    for (const WritePolicy policy : {WritePolicy::Merge, WritePolicy::Overwrite}) {
      SCOPED_TRACE(c.root + " " + c.link + " " + std::string(String(policy)));
      TempDir tmp;
      tmp.write("outside/keep.txt", "mine\n");
      tmp.mkdir(c.root);
      tmp.symlink(tmp / "outside", c.root + "/" + c.link);
      const auto before = ostrivel::testing::treeSnapshot(tmp / "outside");
      const Status s = WriteCursor(richCursorBundle(), tmp / c.root, {.Policy = policy});
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message.substr(0, c.error.size()), c.error) << s.error().message;
      EXPECT_EQ(ostrivel::testing::treeSnapshot(tmp / "outside"), before);
    }
  }

  // A rule file planted as a link is kept under merge and refused under
  // overwrite; its target is never written.
  for (const WritePolicy policy : {WritePolicy::Merge, WritePolicy::Overwrite}) {
    TempDir tmp;
    tmp.write("outside/core.mdc", "mine\n");
    tmp.symlink(tmp / "outside/core.mdc", "app/.cursor/rules/00-kestrove-core.mdc");
    const Status s = WriteCursor(richCursorBundle(), tmp / "app", {.Policy = policy});
    if (policy == WritePolicy::Merge) {
      EXPECT_TRUE(s) << s.error().message;
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message, "refusing to write through symbolic link " +
                                       (tmp / "app/.cursor/rules/00-kestrove-core.mdc"));
    }
    EXPECT_EQ(tmp.read("outside/core.mdc"), "mine\n");
  }
}

TEST(CursorWriter, DryRunListsEveryFileInWriteOrderAndCreatesNothing) {
  TempDir tmp;
  std::vector<DryRunEntry> entries;
  writeOrFail(richCursorBundle(), tmp / "none/app", {.DryRun = true, .DryRunEntries = &entries});
  EXPECT_FALSE(tmp.exists("none"));
  const std::string root = tmp / "none/app";
  EXPECT_EQ(collect(entries, [&](const DryRunEntry& e) { return e.Path.substr(root.size() + 1); }),
            (Texts{".cursor/rules/00-kestrove-core.mdc", ".cursor/rules/mem-user-prefer-tabs.mdc",
                   ".cursor/rules/mem-feedback-no-emojis.mdc", ".cursor/rules/mem-user-empty.mdc",
                   ".cursor/rules/mem-a-b-odd.mdc",
                   ".cursor/kestrove-assets/deploy-tool/run.sh",
                   ".cursor/kestrove-assets/deploy-tool/scripts/check.sh",
                   ".cursor/rules/skill-deploy-tool.mdc", ".cursor/rules/agent-reviewer.mdc",
                   ".cursor/mcp.json", ".cursor/rules/zz-kestrove-hooks-lost.mdc",
                   "kestrove-manifest.json", ".cursor/rules/0-kestrove-init.mdc"}));

  // The recorded sizes are those of the real write.
  writeOrFail(richCursorBundle(), tmp / "real/app");
  for (const DryRunEntry& e : entries) {
    const std::string rel = e.Path.substr(root.size() + 1);
    if (rel == "kestrove-manifest.json") continue;  // holds the time of its write
    EXPECT_EQ(e.Bytes, static_cast<std::int64_t>(tmp.read("real/app/" + rel).size())) << rel;
    EXPECT_FALSE(e.Skipped);
  }

  // Into the written root: every file is kept, and said so.
  std::vector<DryRunEntry> again;
  writeOrFail(richCursorBundle(), tmp / "real/app",
              {.Policy = WritePolicy::Merge, .DryRun = true, .DryRunEntries = &again});
  ASSERT_EQ(again.size(), entries.size());
  for (const DryRunEntry& e : again) {
    EXPECT_TRUE(e.Skipped) << e.Path;
    EXPECT_EQ(e.Reason, "merge mode keeps existing file");
  }
}

TEST(CursorWriter, PolicyDecidesWhatHappensToExistingRules) {
  TempDir tmp;
  tmp.write("app/.cursor/rules/00-kestrove-core.mdc", "my core\n");
  tmp.write("app/.cursor/rules/mine.mdc", "my rule\n");

  // Strict refuses a root with files and no manifest; nothing is written.
  const Status strict = WriteCursor(richCursorBundle(), tmp / "app", {});
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message.substr(0, 31), "refusing to write into non-empt");
  EXPECT_FALSE(tmp.exists("app/kestrove-manifest.json"));

  writeOrFail(richCursorBundle(), tmp / "app", {.Policy = WritePolicy::Merge});
  EXPECT_EQ(tmp.read("app/.cursor/rules/00-kestrove-core.mdc"), "my core\n");
  EXPECT_EQ(tmp.read("app/.cursor/rules/mine.mdc"), "my rule\n");
  EXPECT_TRUE(tmp.exists("app/.cursor/rules/mem-user-prefer-tabs.mdc"));

  writeOrFail(richCursorBundle(), tmp / "app", {.Policy = WritePolicy::Overwrite});
  EXPECT_NE(tmp.read("app/.cursor/rules/00-kestrove-core.mdc"), "my core\n");
  EXPECT_EQ(tmp.read("app/.cursor/rules/mine.mdc"), "my rule\n");
}

// The first write that fails ends the write with its error; what follows it
// is not written.
TEST(CursorWriter, FailedWritesAreReturned) {
  {
    TempDir tmp;
    tmp.write("app/.cursor/rules", "a file where the rules directory goes\n");
    const Status s = WriteCursor(richCursorBundle(), tmp / "app", {.Policy = WritePolicy::Merge});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message.substr(0, 6), "mkdir ") << s.error().message;
    EXPECT_FALSE(tmp.exists("app/kestrove-manifest.json"));
  }
  {
    TempDir tmp;
    tmp.mkdir("app/.cursor/rules/agent-reviewer.mdc");
    const Status s =
        WriteCursor(richCursorBundle(), tmp / "app", {.Policy = WritePolicy::Overwrite});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message,
              "open " + (tmp / "app/.cursor/rules/agent-reviewer.mdc") + ": is a directory");
    EXPECT_TRUE(tmp.exists("app/.cursor/rules/skill-deploy-tool.mdc"));
    EXPECT_FALSE(tmp.exists("app/.cursor/mcp.json"));
    EXPECT_FALSE(tmp.exists("app/kestrove-manifest.json"));
  }
  {
    // A skill's file that cannot be written fails the write, before the
    // skill's rule would list it.
    TempDir tmp;
    tmp.write("app/.cursor/kestrove-assets/deploy-tool/scripts", "in the way\n");
    const Status s =
        WriteCursor(richCursorBundle(), tmp / "app", {.Policy = WritePolicy::Overwrite});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message.substr(0, 6), "mkdir ") << s.error().message;
    EXPECT_FALSE(tmp.exists("app/.cursor/rules/skill-deploy-tool.mdc"));
  }
}

TEST(CursorWriter, McpServersByNameAndOnlyWithPlatformConfig) {
  TempDir tmp;
  schema::Bundle b = schema::newBundle("x", "/r");
  b.MCPServers.push_back({.ID = "1", .Name = "same", .Command = "first"});
  b.MCPServers.push_back({.ID = "2", .Name = "same", .Command = "second"});
  b.MCPServers.push_back({.ID = "3", .Name = "remote", .URL = "https://r.example"});
  writeOrFail(b, tmp / "a");
  EXPECT_EQ(tmp.read("a/.cursor/mcp.json"),
            "{\n  \"mcpServers\": {\n    \"remote\": {\n      \"url\": \"https://r.example\"\n"
            "    },\n    \"same\": {\n      \"command\": \"second\"\n    }\n  }\n}");

  writeOrFail(b, tmp / "b", {.SkipPlatformConfig = true});
  EXPECT_FALSE(tmp.exists("b/.cursor/mcp.json"));
  EXPECT_EQ(expectedLocations(tmp / "b"),
            (Texts{"1 .cursor/mcp.json", "2 .cursor/mcp.json", "3 .cursor/mcp.json"}));
}

// ---- Round trips --------------------------------------------------------------

std::vector<ostrivel::testing::RoundTripCase> cursorCases() {
  std::vector<ostrivel::testing::RoundTripCase> out;
  out.push_back({.name = "cursor_rich",
                 .tool = "cursor",
                 .bundle = richCursorBundle(),
                 .expected = [](const schema::Bundle&) { return richCursorReadBack(); }});

  // What the reader gives back is a fixed point: written and read again, it
  // is the same bundle.
  schema::Bundle again = richCursorReadBack();
  again.Memories.items().erase(again.Memories.begin());  // its type is not one the stem keeps
  out.push_back({.name = "cursor_read_back",
                 .tool = "cursor",
                 .bundle = again,
                 .expected = [](const schema::Bundle& written) { return written; }});

  // Descriptions YAML would take for other types come back as the texts
  // they were, folded onto one line.
  out.push_back({.name = "cursor_hostile_descriptions",
                 .tool = "cursor",
                 .bundle = hostileCursorBundle(),
                 .expected = [](const schema::Bundle& written) {
                   schema::Bundle b = ostrivel::testing::readBackStart("cursor");
                   // Rule files in byte order of their names.
                   std::map<std::string, schema::Agent> agents;
                   std::map<std::string, schema::Memory> memories;
                   std::map<std::string, schema::Skill> skills;
                   for (std::size_t i = 0; i < written.Agents.size(); ++i) {
                     const std::string n = std::to_string(i);
                     const std::string d = singleLine(written.Agents[i].Description);
                     agents["agent-" + n] = {.ID = "agent-agent-agent-" + n,
                                             .Name = "agent-" + n,
                                             .Description = d,
                                             .SystemPrompt = "p"};
                     memories["memory-" + n] = {.ID = "mem-mem-project-memory-" + n,
                                                .Name = "memory-" + n,
                                                .Description = d,
                                                .Type = "project",
                                                .Body = "body " + n};
                     skills["skill-" + n] = {
                         .ID = "skill-skill-skill-" + n,
                         .Name = "skill-" + n,
                         .Description = d,
                         .Body = "b",
                         .Frontmatter = {{"description", d}}};
                   }
                   for (auto& [_, a] : agents) b.Agents.push_back(a);
                   for (auto& [_, m] : memories) b.Memories.push_back(m);
                   for (auto& [_, s] : skills) b.Skills.push_back(s);
                   return b;
                 }});
  return out;
}

const bool kCursorCasesRegistered = ostrivel::testing::registerRoundTripCases(&cursorCases);

}  // namespace
}  // namespace ostrivel::writer
