#include "writer/claude_code.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/slug.hpp"
#include "layout/firstrun.hpp"
#include "manifest/manifest.hpp"
#include "reader/claude_code.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"
#include "support/tree.hpp"

namespace ostrivel::writer {
namespace {

using ostrivel::testing::modeOf;

namespace fs = std::filesystem;
using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

// ---- Fixtures -------------------------------------------------------------

using ostrivel::testing::changedPaths;
using ostrivel::testing::filesOf;
using ostrivel::testing::Tree;
using ostrivel::testing::treeSnapshot;

schema::Skill claudeSkill(std::string name, std::string description, std::string body,
                          std::vector<schema::SkillFile> files = {}) {
  schema::Skill s;
  s.ID = "skill-" + name;
  s.Name = std::move(name);
  s.Description = std::move(description);
  s.Body = std::move(body);
  s.Files = std::move(files);
  return s;
}

schema::Memory claudeMemory(std::string name, std::string type, std::string description,
                            std::string body) {
  schema::Memory m;
  m.ID = "mem-" + name;
  m.Name = std::move(name);
  m.Type = std::move(type);
  m.Description = std::move(description);
  m.Body = std::move(body);
  return m;
}

schema::Agent claudeAgent(std::string name, std::string description, std::string prompt) {
  schema::Agent a;
  a.ID = "agent-" + name;
  a.Name = std::move(name);
  a.Description = std::move(description);
  a.SystemPrompt = std::move(prompt);
  return a;
}

schema::Hook claudeHook(std::string id, std::string name, std::string event, std::string language,
                        std::string body) {
  return schema::Hook{
      std::move(id), std::move(name), std::move(event), std::move(language), std::move(body), "",
      false};
}

schema::Bundle emptyClaudeCodeBundle(std::string tool = "claude-code") {
  schema::Bundle b = schema::newBundle(std::move(tool), "/src");
  return b;
}

// A bundle with one or more items of every kind the writer carries.
schema::Bundle richClaudeCodeBundle() {
  schema::Bundle b = emptyClaudeCodeBundle();
  b.Identity.Mission = "Ship careful, tested changes.";
  b.Identity.Voice = "Terse and direct.\n\nAsk before destructive steps.";
  b.Identity.Principles = {"Be kind", "Rule 2: Ship small"};
  b.User.Voice = "Plain English, short sentences.";
  b.Instructions.push_back(
      {"i1", "global", "House rules", "  Use tabs <not> spaces & more.\n", ""});
  b.Instructions.push_back({"i2", "project", "Project only", "Never written.", ""});
  b.Instructions.push_back({"i3", "global", "", "Untitled rule.", ""});

  b.Memories.push_back(
      claudeMemory("Tabs vs spaces", "feedback", "Prefers tabs", "The user wants tabs."));
  b.Memories.push_back(claudeMemory("Home town", "", "", "Lives in Lisbon."));

  schema::Skill review = claudeSkill("Code Review (v2)", "Reviews diffs", "Review the diff.\n",
                                     {{"scripts/run.sh", "#!/bin/sh\necho run\n", ""},
                                      {"bin/tool", "#!/bin/sh\necho tool\n", "exec"},
                                      {"docs/./guide.md", "# Guide\n", ""}});
  review.Frontmatter = {{"name", "ignored"}, {"description", "ignored"}, {"allowed-tools", "Read"}};
  b.Skills.push_back(review);

  schema::Agent reviewer = claudeAgent("reviewer", "Reviews code", "You review code.\n");
  reviewer.Model = "opus";
  reviewer.Tools = {"Read", "Grep", "Bash"};
  b.Agents.push_back(reviewer);

  b.Commands.push_back({"cmd-deploy", "deploy", "Deploy the app to staging.\n", {"Bash"}});

  b.AgentMemories.push_back({"agentmem-reviewer-notes-md", "reviewer", "reviewer/notes.md",
                             "Checked auth module.\n", "", "agent-memory/reviewer/notes.md"});
  b.AgentMemories.push_back(
      {"agentmem-reviewer-run-sh", "reviewer", "reviewer/run.sh", "#!/bin/sh\n", "exec", ""});

  b.Hooks.push_back(claudeHook("hook-session_start", "session_start.py", "SessionStart", "python",
                               "print('hi')\n"));
  b.Hooks.push_back(
      claudeHook("hook-guard", "pre_tool_guard.sh", "PreToolUse", "bash", "exit 0\n"));

  schema::MCPServer fsServer;
  fsServer.ID = "mcp-fs";
  fsServer.Name = "fs";
  fsServer.Command = "npx";
  fsServer.Args = {"-y", "server-fs"};
  fsServer.Env = {{"TOKEN", "<REDACTED>"}};
  fsServer.Type = "stdio";
  schema::MCPServer remote;
  remote.ID = "mcp-remote";
  remote.Name = "remote";
  remote.URL = "https://mcp.example/sse";
  b.MCPServers.push_back(fsServer);
  b.MCPServers.push_back(remote);

  b.Settings.Raw = {{"model", "opus"},
                    {"theme", "dark"},
                    {"permissions", {{"allow", {"Bash(ls)"}}}},
                    {"zeta", 1.5},
                    {"mcpServers", {{"stale", {{"command", "old"}}}}}};
  return b;
}

Status writeClaudeCodeRoot(const schema::Bundle& b, const std::string& root,
                           WriteOptions opts = {}) {
  return WriteClaudeCode(b, root, opts);
}

schema::Bundle readClaudeCodeRoot(const std::string& root) {
  auto got = reader::ReadClaudeCode(root);
  EXPECT_TRUE(got) << (got ? "" : got.error().message);
  return got ? std::move(*got) : schema::Bundle{};
}

// Runs python3 on `script` with `args`; true when it exits 0.
bool pythonSucceeds(const std::string& script, const Texts& args) {
  std::string cmd = "python3 -c '" + script + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  return std::system(cmd.c_str()) == 0;
}

class ClaudeCodeWriter : public ::testing::Test {
 protected:
  std::string root() const { return tmp_ / "home"; }
  TempDir tmp_;
};

// ---- Round trip -------------------------------------------------------------

TEST_F(ClaudeCodeWriter, RoundTripThroughTheReader) {
  const schema::Bundle b = richClaudeCodeBundle();
  ASSERT_TRUE(writeClaudeCodeRoot(b, root()));
  const schema::Bundle got = readClaudeCodeRoot(root());
  EXPECT_EQ(got.Warnings, Texts{});

  EXPECT_EQ(got.Identity.Mission, b.Identity.Mission);
  EXPECT_EQ(got.Identity.Voice, b.Identity.Voice);
  EXPECT_EQ(got.Identity.Principles, b.Identity.Principles);
  EXPECT_EQ(got.User.Voice, b.User.Voice);

  // CLAUDE.md of ours comes back as what the user wrote in it: the first
  // section's heading as the title, the sections after it as they stand.
  ASSERT_EQ(got.Instructions.size(), 1u);
  EXPECT_EQ(got.Instructions[0].Title, "House rules");
  EXPECT_EQ(got.Instructions[0].Body,
            "Use tabs <not> spaces & more.\n\n## Instructions\n\nUntitled rule.");

  ASSERT_EQ(got.Memories.size(), 2u);
  EXPECT_EQ(got.Memories[0].ID, "mem-feedback_tabs-vs-spaces");
  EXPECT_EQ(got.Memories[0].Name, "Tabs vs spaces");
  EXPECT_EQ(got.Memories[0].Type, "feedback");
  EXPECT_EQ(got.Memories[0].Description, "Prefers tabs");
  EXPECT_EQ(got.Memories[0].Body, "\nThe user wants tabs.\n");
  EXPECT_EQ(got.Memories[1].Name, "Home town");
  EXPECT_EQ(got.Memories[1].Type, "user");

  // The first-run skill the writer leaves is its own text, not a skill of
  // the bundle's.
  ASSERT_EQ(got.Skills.size(), 1u);
  const schema::Skill& s = got.Skills[0];
  EXPECT_EQ(s.ID, "skill-code-review-v2");
  EXPECT_EQ(s.Name, "Code Review (v2)");
  EXPECT_EQ(s.Description, "Reviews diffs");
  EXPECT_EQ(s.Frontmatter.at("allowed-tools"), "Read");
  EXPECT_EQ(s.Body, "\nReview the diff.\n");
  ASSERT_EQ(s.Files.size(), 3u);
  EXPECT_EQ(s.Files[0].Path, "bin/tool");
  EXPECT_EQ(s.Files[0].Content, "#!/bin/sh\necho tool\n");
  EXPECT_EQ(s.Files[1].Path, "docs/guide.md");
  EXPECT_EQ(s.Files[2].Path, "scripts/run.sh");
  const std::string skillDir = root() + "/skills/code-review-v2/";
  EXPECT_EQ(modeOf(skillDir + "bin/tool"), 0755u) << "marked exec";
  EXPECT_EQ(modeOf(skillDir + "scripts/run.sh"), 0755u) << "ends in .sh";
  EXPECT_EQ(modeOf(skillDir + "docs/guide.md"), 0644u);

  ASSERT_EQ(got.Agents.size(), 1u);
  EXPECT_EQ(got.Agents[0].Name, "reviewer");
  EXPECT_EQ(got.Agents[0].Description, "Reviews code");
  EXPECT_EQ(got.Agents[0].Model, "opus");
  EXPECT_EQ(got.Agents[0].Tools, (Texts{"Read", "Grep", "Bash"}));
  EXPECT_EQ(got.Agents[0].SystemPrompt, "\nYou review code.\n");

  ASSERT_EQ(got.Commands.size(), 1u);
  EXPECT_EQ(got.Commands[0].Name, "deploy");
  EXPECT_EQ(got.Commands[0].Body, "Deploy the app to staging.\n");

  ASSERT_EQ(got.AgentMemories.size(), 2u);
  EXPECT_EQ(got.AgentMemories[0].Path, "reviewer/notes.md");
  EXPECT_EQ(got.AgentMemories[0].Agent, "reviewer");
  EXPECT_EQ(got.AgentMemories[0].Content, "Checked auth module.\n");
  EXPECT_EQ(got.AgentMemories[0].Mode, "");
  EXPECT_EQ(got.AgentMemories[1].Path, "reviewer/run.sh");
  EXPECT_EQ(got.AgentMemories[1].Mode, "exec");

  ASSERT_EQ(got.Hooks.size(), 2u);  // listed by name
  EXPECT_EQ(got.Hooks[0].Name, "pre_tool_guard.sh");
  EXPECT_EQ(got.Hooks[0].Event, "PreToolUse");
  EXPECT_EQ(got.Hooks[0].Body, "exit 0\n");
  EXPECT_EQ(got.Hooks[1].Name, "session_start.py");
  EXPECT_EQ(got.Hooks[1].Event, "SessionStart");
  EXPECT_EQ(got.Hooks[1].Language, "python");
  EXPECT_EQ(modeOf(root() + "/hooks/session_start.py"), 0755u);

  ASSERT_EQ(got.MCPServers.size(), 2u);
  for (const schema::MCPServer& want : b.MCPServers) {
    SCOPED_TRACE(want.Name);
    const auto it = std::find_if(got.MCPServers.begin(), got.MCPServers.end(),
                                 [&](const auto& m) { return m.Name == want.Name; });
    ASSERT_NE(it, got.MCPServers.end());
    EXPECT_EQ(it->Command, want.Command);
    EXPECT_EQ(it->Args, want.Args);
    EXPECT_EQ(it->URL, want.URL);
    EXPECT_EQ(it->Env, want.Env);
    EXPECT_EQ(it->Type, want.Type);
  }
  EXPECT_EQ(got.Settings.DefaultModel, "opus");
  EXPECT_EQ(got.Settings.Raw.at("theme"), "dark");
  EXPECT_EQ(got.Settings.Permissions, b.Settings.Raw.at("permissions"));
  EXPECT_FALSE(got.Settings.Raw.at("mcpServers").contains("stale"))
      << "the bundle's servers replace the raw member";
}

// Reading a written home and writing it again reproduces every file (the
// manifest's time aside), CLAUDE.md and the first-run skill included, and
// the modes: a skill file marked "exec" whose name does not end in ".sh"
// comes back marked from its execute bits. A third pass changes nothing.
TEST_F(ClaudeCodeWriter, RewritingWhatWasReadBackIsAFixedPoint) {
  const std::string r1 = tmp_ / "pass1", r2 = tmp_ / "pass2", r3 = tmp_ / "pass3";
  ASSERT_TRUE(writeClaudeCodeRoot(richClaudeCodeBundle(), r1));
  ASSERT_TRUE(writeClaudeCodeRoot(readClaudeCodeRoot(r1), r2));
  ASSERT_TRUE(writeClaudeCodeRoot(readClaudeCodeRoot(r2), r3));

  Tree t1 = treeSnapshot(r1), t2 = treeSnapshot(r2), t3 = treeSnapshot(r3);
  EXPECT_EQ(t2.at("CLAUDE.md"), t1.at("CLAUDE.md"));
  for (Tree* t : {&t1, &t2, &t3}) t->erase("kestrove-manifest.json");  // holds its time
  EXPECT_EQ(changedPaths(t2, t3), Texts{});
  EXPECT_EQ(changedPaths(t1, t2), Texts{});
  EXPECT_EQ(modeOf(r2 + "/skills/code-review-v2/bin/tool"), 0755u);
}

TEST(ClaudeMdContent, ExactTextAndOwnOutputNotNested) {
  schema::Bundle b = emptyClaudeCodeBundle();
  EXPECT_EQ(claudeMdContent(b), "# Global instructions (imported by kestrove)\n\n");

  b.Identity.Mission = "  Help.  ";
  b.Identity.Principles = {"Be kind ", "Ship"};
  b.User.Voice = "Short.";
  b.Instructions.push_back({"a", "global", "Style", "\n Tabs.\n", ""});
  const std::string first = claudeMdContent(b);
  EXPECT_EQ(first,
            "# Global instructions (imported by kestrove)\n\n"
            "## Mission\n\nHelp.\n\n"
            "## Principles\n\n- Be kind \n- Ship\n\n"
            "## User voice\n\nShort.\n\n"
            "## Style\n\nTabs.\n\n");

  // Our own file read back gives the same file again, whatever the user
  // added after the identity sections (the principles as they are read
  // back: a writer puts them as it is given them).
  b.Identity.Principles = {"Be kind", "Ship"};
  const std::string canonical = claudeMdContent(b);
  for (const std::string& file : {canonical, canonical + "## Added by hand\n\nkept\n"}) {
    SCOPED_TRACE(file);
    TempDir tmp;
    tmp.write("CLAUDE.md", file);
    const schema::Bundle back = readClaudeCodeRoot(tmp.path());
    std::string want = file;
    if (!want.ends_with("\n\n")) want += '\n';
    EXPECT_EQ(claudeMdContent(back), want);
  }
}

// ---- Policies, dry run ----------------------------------------------------

TEST_F(ClaudeCodeWriter, SecondWriteUnderMergeChangesNothing) {
  schema::Bundle b = richClaudeCodeBundle();
  b.Analytics.Sessions.push_back(
      {"session-h", "history", "/src/history.jsonl", "history.jsonl", "{}\n", 3, 1, base::Time{}});
  ASSERT_TRUE(writeClaudeCodeRoot(b, root()));
  const Tree before = treeSnapshot(root());
  for (WritePolicy p : {WritePolicy::Merge, WritePolicy::Strict}) {
    SCOPED_TRACE(std::string(String(p)));
    ASSERT_TRUE(writeClaudeCodeRoot(b, root(), WriteOptions{.Policy = p}));
    EXPECT_EQ(changedPaths(before, treeSnapshot(root())), Texts{});
  }
}

TEST_F(ClaudeCodeWriter, DryRunListsExactlyWhatARealWriteCreates) {
  schema::Bundle b = richClaudeCodeBundle();
  b.Analytics.Sessions.push_back(
      {"session-h", "history", "/src/history.jsonl", "history.jsonl", "{}\n", 3, 1, base::Time{}});
  std::vector<DryRunEntry> entries;
  ASSERT_TRUE(
      writeClaudeCodeRoot(b, root(), WriteOptions{.DryRun = true, .DryRunEntries = &entries}));
  EXPECT_EQ(tmp_.list(), Texts{}) << "a dry run creates neither files nor directories";

  const Texts order = {
      "CLAUDE.md",
      "settings.json",
      "skills/code-review-v2/SKILL.md",
      "skills/code-review-v2/scripts/run.sh",
      "skills/code-review-v2/bin/tool",
      "skills/code-review-v2/docs/guide.md",
      "agents/reviewer.md",
      "commands/deploy.md",
      "agent-memory/reviewer/notes.md",
      "agent-memory/reviewer/run.sh",
      "hooks/session_start.py",
      "hooks/pre_tool_guard.sh",
      "projects/-/memory/feedback_tabs-vs-spaces.md",
      "projects/-/memory/user_home-town.md",
      "projects/-/memory/MEMORY.md",
      "kestrove-manifest.json",
      "skills/0-kestrove-init/SKILL.md",
      "imported-analytics/claude-code/sessions/history.jsonl",
      "imported-analytics/claude-code/SESSION-STATS.json",
      "imported-analytics/claude-code/SESSION-STATS.md",
  };
  Texts listed;
  for (const DryRunEntry& e : entries) {
    ASSERT_TRUE(e.Path.starts_with(root() + "/")) << e.Path;
    listed.push_back(e.Path.substr(root().size() + 1));
    EXPECT_FALSE(e.Skipped) << e.Path;
  }
  EXPECT_EQ(listed, order);

  ASSERT_TRUE(writeClaudeCodeRoot(b, root()));
  Tree written = treeSnapshot(root());
  Texts created = filesOf(written);
  Texts sortedOrder = order;
  std::sort(sortedOrder.begin(), sortedOrder.end());
  EXPECT_EQ(created, sortedOrder);
  for (const DryRunEntry& e : entries) {
    const std::string rel = e.Path.substr(root().size() + 1);
    if (rel == "kestrove-manifest.json") continue;  // its time stamp varies in length
    const std::string& file = written.at(rel);
    EXPECT_EQ(static_cast<std::int64_t>(file.size() - file.find(':') - 1), e.Bytes) << rel;
  }

  // Over the written root every file is listed as kept, and still nothing changes.
  entries.clear();
  ASSERT_TRUE(writeClaudeCodeRoot(
      b, root(),
      WriteOptions{.Policy = WritePolicy::Merge, .DryRun = true, .DryRunEntries = &entries}));
  ASSERT_EQ(entries.size(), order.size());
  for (const DryRunEntry& e : entries) {
    EXPECT_TRUE(e.Skipped) << e.Path;
    EXPECT_EQ(e.Reason, "merge mode keeps existing file");
  }
  EXPECT_EQ(changedPaths(written, treeSnapshot(root())), Texts{});
}

TEST_F(ClaudeCodeWriter, EmptyBundleIntoEmptyDirectory) {
  std::vector<DryRunEntry> entries;
  ASSERT_TRUE(writeClaudeCodeRoot(emptyClaudeCodeBundle(), root(),
                                  WriteOptions{.DryRun = true, .DryRunEntries = &entries}));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Path, root() + "/CLAUDE.md");
  EXPECT_EQ(entries[1].Path, root() + "/kestrove-manifest.json");
  EXPECT_EQ(entries[2].Path, root() + "/skills/0-kestrove-init/SKILL.md");
  EXPECT_FALSE(tmp_.exists("home"));

  ASSERT_TRUE(writeClaudeCodeRoot(emptyClaudeCodeBundle(), root()));
  EXPECT_EQ(tmp_.list(),
            (Texts{"home/", "home/CLAUDE.md", "home/agent-memory/", "home/agents/",
                   "home/commands/", "home/hooks/", "home/kestrove-manifest.json", "home/projects/",
                   "home/projects/-/", "home/projects/-/memory/", "home/skills/",
                   "home/skills/0-kestrove-init/", "home/skills/0-kestrove-init/SKILL.md"}));
  EXPECT_EQ(tmp_.read("home/CLAUDE.md"), "# Global instructions (imported by kestrove)\n\n");
  EXPECT_EQ(tmp_.read("home/skills/0-kestrove-init/SKILL.md"), layout::InitSkillClaudeCode());
  const std::string manifest = tmp_.read("home/kestrove-manifest.json");
  EXPECT_NE(manifest.find("\"checks\": null"), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("known_degradations"), std::string::npos);
  auto m = manifest::Parse(manifest);
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->TargetTool, "claude-code");
  // The hooks sentence only: nothing is said of MCP env values where no
  // server has any.
  EXPECT_EQ(m->TargetLimitations.size(), 1u);
}

TEST_F(ClaudeCodeWriter, StrictRefusesForeignNonEmptyRoot) {
  tmp_.write("home/notes.txt", "mine");
  const auto got = writeClaudeCodeRoot(richClaudeCodeBundle(), root());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message.starts_with("refusing to write into non-empty \"" + root()))
      << got.error().message;
  EXPECT_EQ(tmp_.list(), (Texts{"home/", "home/notes.txt"}));
}

// ---- Files every other program reads --------------------------------------

TEST_F(ClaudeCodeWriter, JsonFilesParseAndManifestChecksNameRealFiles) {
  schema::Bundle b = richClaudeCodeBundle();
  b.Analytics.Sessions.push_back(
      {"session-h", "history", "/src/history.jsonl", "history.jsonl", "{}\n", 3, 1, base::Time{}});
  ASSERT_TRUE(writeClaudeCodeRoot(b, root()));

  Texts jsonFiles;
  for (const std::string& rel : filesOf(treeSnapshot(root()))) {
    if (rel.ends_with(".json")) jsonFiles.push_back(root() + "/" + rel);
  }
  EXPECT_EQ(jsonFiles.size(), 3u);
  EXPECT_TRUE(
      pythonSucceeds("import json,sys\nfor p in sys.argv[1:]: json.load(open(p))", jsonFiles));
  EXPECT_TRUE(pythonSucceeds(
      "import json,sys\n"
      "s=json.load(open(sys.argv[1]))\n"
      "assert sorted(s[\"mcpServers\"])==[\"fs\",\"remote\"], s\n"
      "assert s[\"mcpServers\"][\"fs\"]=={\"command\":\"npx\",\"args\":[\"-y\",\"server-fs\"],"
      "\"env\":{\"TOKEN\":\"<REDACTED>\"},\"type\":\"stdio\"}, s\n"
      "assert s[\"zeta\"]==1.5 and s[\"theme\"]==\"dark\"\n"
      "assert list(s)==sorted(s)\n",
      {root() + "/settings.json"}));

  auto m = manifest::ReadManifest(root());
  ASSERT_TRUE(m) << m.error().message;
  std::size_t located = 0;
  for (const manifest::Check& c : m->Checks) {
    if (c.ExpectedLocation.empty()) continue;
    SCOPED_TRACE(c.ID + " -> " + c.ExpectedLocation);
    ++located;
    const std::string path = root() + "/" + c.ExpectedLocation;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(tmp_.read("home/" + c.ExpectedLocation).find(c.RecallPhrase), std::string::npos);
  }
  // 1 skill, 2 memories, 1 agent, 2 agent memories, 1 command, 2 MCP servers.
  EXPECT_EQ(located, 9u);
}

// ---- Hostile bundles and roots ----------------------------------------------

TEST_F(ClaudeCodeWriter, HostileBundleStaysInsideTheRoot) {
  tmp_.write("outside/keep.txt", "untouched");
  schema::Bundle b = emptyClaudeCodeBundle();
  const std::string nul("x\0y", 3);
  b.Skills.push_back(claudeSkill("..", "dots", "body",
                                 {{"../../../outside/skill.txt", "bad", ""},
                                  {"/abs/skill.txt", "bad", ""},
                                  {"a/../../b.txt", "bad", ""},
                                  {"..", "bad", ""},
                                  {".", "bad", ""},
                                  {"", "bad", ""},
                                  {std::string("..\0/x", 5), "bad", ""},
                                  {"ok/" + nul, "bad", ""},
                                  {"ok/fine.txt", "good", ""}}));
  b.Skills.push_back(claudeSkill("../../outside/evil", "", "body"));
  b.Agents.push_back(claudeAgent("../../outside/agent", "", "p"));
  b.Commands.push_back({"c", "../../outside/cmd", "b", {}});
  b.Memories.push_back(claudeMemory("../m", "../../outside", "", "b"));
  b.Memories.push_back(claudeMemory("m", "..", "", "b"));
  b.Memories.push_back(claudeMemory("n", nul, "", "b"));
  b.AgentMemories.push_back({"a1", "", "../../outside/am", "bad", "", ""});
  b.AgentMemories.push_back({"a2", "", "/etc/am", "bad", "", ""});
  b.AgentMemories.push_back({"a3", "", std::string("ok\0/../../x", 11), "bad", "", ""});
  b.Hooks.push_back(claudeHook("h1", "../../outside/hook.sh", "Stop", "bash", "bad"));
  b.Hooks.push_back(claudeHook("h2", "..", "Stop", "bash", "dots"));
  b.Hooks.push_back(claudeHook("h3", nul, "Stop", "bash", "nul"));
  b.Hooks.push_back(claudeHook("../../outside/h4", "", "Stop", "bash", "id"));
  b.Analytics.Sessions.push_back(
      {"s1", "transcript", "", "../../../outside/s.jsonl", "bad", 3, 0, {}});
  b.Analytics.Sessions.push_back({"s2", "transcript", "", "/abs/s.jsonl", "bad", 3, 0, {}});

  ASSERT_TRUE(writeClaudeCodeRoot(b, root()));
  Texts outside;
  for (const std::string& rel : tmp_.list()) {
    if (!rel.starts_with("home/")) outside.push_back(rel);
  }
  EXPECT_EQ(outside, (Texts{"outside/", "outside/keep.txt"}));
  EXPECT_EQ(tmp_.read("outside/keep.txt"), "untouched");

  const Texts files = filesOf(treeSnapshot(root()));
  const Texts want = {
      "CLAUDE.md",
      "agents/outside-agent.md",
      "commands/outside-cmd.md",
      "hooks/outside-h4",
      "hooks/outside-hook-sh",
      "hooks/unnamed",
      "hooks/x-y",
      "imported-analytics/claude-code/SESSION-STATS.json",
      "imported-analytics/claude-code/SESSION-STATS.md",
      "kestrove-manifest.json",
      "projects/-/memory/MEMORY.md",
      "projects/-/memory/outside_m.md",
      "projects/-/memory/unnamed_m.md",
      "projects/-/memory/x-y_n.md",
      "skills/0-kestrove-init/SKILL.md",
      "skills/outside-evil/SKILL.md",
      "skills/unnamed/SKILL.md",
      "skills/unnamed/ok/fine.txt",
  };
  EXPECT_EQ(files, want);
  EXPECT_EQ(tmp_.read("home/hooks/unnamed"), "dots");
}

TEST_F(ClaudeCodeWriter, LinksInTheRootAreNeverWrittenThrough) {
  const struct {
    const char* link;    // below the root
    const char* target;  // below the temp directory
    WritePolicy policy;
    const char* error;  // "" when the write succeeds
  } cases[] = {
      {"skills", "outside", WritePolicy::Merge, "refusing to follow symbolic link"},
      {"projects", "outside", WritePolicy::Overwrite, "refusing to follow symbolic link"},
      {"CLAUDE.md", "outside/file.txt", WritePolicy::Overwrite,
       "refusing to write through symbolic link"},
      {"CLAUDE.md", "outside/file.txt", WritePolicy::Merge, ""},  // kept, not followed
      {"agents/reviewer.md", "outside/file.txt", WritePolicy::Overwrite,
       "refusing to write through symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " " + std::string(String(c.policy)));
    TempDir tmp;
    tmp.write("outside/file.txt", "outside");
    tmp.mkdir("home");
    tmp.symlink(tmp / c.target, std::string("home/") + c.link);
    const Tree outsideBefore = treeSnapshot(tmp / "outside");

    const auto got =
        writeClaudeCodeRoot(richClaudeCodeBundle(), tmp / "home", WriteOptions{.Policy = c.policy});
    if (*c.error == '\0') {
      EXPECT_TRUE(got) << got.error().message;
    } else {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().message.find(c.error), std::string::npos) << got.error().message;
    }
    EXPECT_EQ(changedPaths(outsideBefore, treeSnapshot(tmp / "outside")), Texts{});
    for (const auto& [rel, what] : treeSnapshot(tmp.path())) {
      EXPECT_TRUE(rel == "home" || rel.starts_with("home/") || rel.starts_with("outside")) << rel;
    }
  }
}

// ---- Layout details -----------------------------------------------------------

TEST_F(ClaudeCodeWriter, HooksFromAnotherToolBecomeANote) {
  schema::Bundle b = emptyClaudeCodeBundle("cursor");
  b.Hooks.push_back(claudeHook("hook-a", "lint.sh", "PostToolUse", "bash", "lint"));
  b.Hooks.push_back(claudeHook("hook-b", "", "Stop", "python", "stop"));
  ASSERT_TRUE(writeClaudeCodeRoot(b, root()));
  EXPECT_EQ(tmp_.read("home/hooks/HOOKS-NOT-AUTO-TRANSLATED.md"),
            "# Hooks not auto-translated\n\n"
            "Source harness was cursor, which may not carry hook bodies in a form that maps 1:1 "
            "onto Claude Code's hook system. Review these references manually:\n\n"
            "- `lint.sh` (event: PostToolUse, language: bash)\n"
            "- `` (event: Stop, language: python)\n");
  EXPECT_FALSE(tmp_.exists("home/hooks/lint.sh"));
  auto m = manifest::ReadManifest(root());
  ASSERT_TRUE(m) << m.error().message;
  ASSERT_EQ(m->KnownDegradations.size(), 1u);
  EXPECT_EQ(m->KnownDegradations[0],
            (manifest::Degradation{"hooks_advisory_only", "cursor",
                                   "cross-tool hook bodies don't map 1:1 onto Claude Code's hook "
                                   "system",
                                   2, 0}));

  // From Claude Code itself the scripts are written, the empty name under the ID.
  TempDir other;
  b.Source.Tool = "claude-code";
  b.Hooks.push_back(claudeHook("hook-c", "a/b", "Stop", "bash", "slug"));
  ASSERT_TRUE(writeClaudeCodeRoot(b, other.path()));
  EXPECT_EQ(other.read("hooks/lint.sh"), "lint");
  EXPECT_EQ(other.read("hooks/hook-b"), "stop");
  EXPECT_EQ(other.read("hooks/a-b"), "slug");
  EXPECT_EQ(modeOf(other / "hooks/hook-b"), 0755u);
  EXPECT_FALSE(other.exists("hooks/HOOKS-NOT-AUTO-TRANSLATED.md"));
  m = manifest::ReadManifest(other.path());
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_TRUE(m->KnownDegradations.empty());
}

TEST_F(ClaudeCodeWriter, MemoriesAndTheirIndex) {
  schema::Bundle b = emptyClaudeCodeBundle();
  b.Memories.push_back(claudeMemory("Tabs vs spaces", "feedback", "Prefers\ntabs", "first"));
  b.Memories.push_back(claudeMemory("Tabs  vs spaces!", "feedback", "", "second"));  // same slug
  b.Memories.push_back(claudeMemory("Home", "", "", "home"));
  // Of two names of one slug the smaller keeps the file name; the other gets
  // the hash suffix of its name.
  const std::string distinct =
      "feedback_" + base::slugWithHash("tabs-vs-spaces", "Tabs vs spaces") + ".md";
  for (WritePolicy p : {WritePolicy::Strict, WritePolicy::Overwrite}) {
    SCOPED_TRACE(std::string(String(p)));
    TempDir t;
    ASSERT_TRUE(writeClaudeCodeRoot(b, t.path(), WriteOptions{.Policy = p}));
    EXPECT_EQ(
        t.read("projects/-/memory/" + distinct),
        "---\nname: Tabs vs spaces\ndescription: Prefers tabs\ntype: feedback\n---\n\nfirst\n");
    EXPECT_EQ(t.read("projects/-/memory/feedback_tabs-vs-spaces.md"),
              "---\nname: Tabs  vs spaces!\ntype: feedback\n---\n\nsecond\n");
    EXPECT_EQ(t.read("projects/-/memory/user_home.md"),
              "---\nname: Home\ntype: user\n---\n\nhome\n");
    EXPECT_EQ(t.read("projects/-/memory/MEMORY.md"),
              "- [Tabs vs spaces](" + distinct +
                  ") — Prefers tabs\n"
                  "- [Tabs  vs spaces!](feedback_tabs-vs-spaces.md) — Tabs  vs spaces!\n"
                  "- [Home](user_home.md) — Home\n");
  }
  // The index lists the files in the order of their names, as the reader
  // reads them, whatever the order of the memories a tool gave back.
  TempDir forward;
  TempDir reversed;
  ASSERT_TRUE(writeClaudeCodeRoot(b, forward.path()));
  std::ranges::reverse(b.Memories.items());
  ASSERT_TRUE(writeClaudeCodeRoot(b, reversed.path()));
  EXPECT_EQ(reversed.read("projects/-/memory/MEMORY.md"),
            forward.read("projects/-/memory/MEMORY.md"));
}

TEST_F(ClaudeCodeWriter, AgentsWhoseNamesSlugAlike) {
  schema::Bundle b = emptyClaudeCodeBundle();
  b.Agents.push_back(claudeAgent("code-reviewer", "second", "two"));
  b.Agents.push_back(claudeAgent("Code Reviewer", "first", "one"));
  // Each in a file of its own under every policy, the smaller name under the
  // plain slug whatever the order.
  for (WritePolicy p : {WritePolicy::Strict, WritePolicy::Merge, WritePolicy::Overwrite}) {
    SCOPED_TRACE(std::string(String(p)));
    TempDir t;
    ASSERT_TRUE(writeClaudeCodeRoot(b, t.path(), WriteOptions{.Policy = p}));
    EXPECT_EQ(t.read("agents/code-reviewer.md"),
              "---\nname: Code Reviewer\ndescription: first\n---\n\none\n");
    EXPECT_EQ(t.read("agents/" + base::slugWithHash("code-reviewer", "code-reviewer") + ".md"),
              "---\nname: code-reviewer\ndescription: second\n---\n\ntwo\n");
  }
}

TEST_F(ClaudeCodeWriter, SettingsFile) {
  const struct {
    const char* name;
    schema::JsonValue raw;
    bool servers;
    bool skipPlatform;
    const char* want;  // nullptr: no settings.json
  } cases[] = {
      {"nothing to write", nullptr, false, false, nullptr},
      {"empty raw object", schema::JsonValue::object(), false, false, nullptr},
      {"raw only, its servers kept",
       {{"mcpServers", {{"old", {{"command", "x"}}}}}, {"a", true}},
       false,
       false,
       "{\n  \"a\": true,\n  \"mcpServers\": {\n    \"old\": {\n      \"command\": \"x\"\n    }\n  "
       "}\n}"},
      {"servers replace raw ones",
       {{"mcpServers", {{"old", {{"command", "x"}}}}}, {"z", 1}, {"a", "b"}},
       true,
       false,
       "{\n  \"a\": \"b\",\n  \"mcpServers\": {\n    \"s\": {\n      \"url\": \"u\"\n    }\n  },\n"
       "  \"z\": 1\n}"},
      {"servers without raw", nullptr, true, false,
       "{\n  \"mcpServers\": {\n    \"s\": {\n      \"url\": \"u\"\n    }\n  }\n}"},
      {"skip platform config", {{"a", 1}}, true, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    schema::Bundle b = emptyClaudeCodeBundle();
    b.Settings.Raw = c.raw;
    if (c.servers) {
      b.MCPServers.push_back({"mcp-s1", "s", "", {}, "first", {}, ""});
      b.MCPServers.push_back({"mcp-s2", "s", "", {}, "u", {}, ""});  // a later name wins
    }
    ASSERT_TRUE(
        writeClaudeCodeRoot(b, t.path(), WriteOptions{.SkipPlatformConfig = c.skipPlatform}));
    if (c.want == nullptr) {
      EXPECT_FALSE(t.exists("settings.json"));
    } else {
      EXPECT_EQ(t.read("settings.json"), c.want);
    }
    if (c.servers) {
      auto m = manifest::ReadManifest(t.path());
      ASSERT_TRUE(m) << m.error().message;
      ASSERT_FALSE(m->Checks.empty());
      EXPECT_EQ(m->Checks.back().ExpectedLocation, "settings.json");
    }
  }
}

// Only the very first-run text for Claude Code, read back from its own
// directory, is left out; any other skill of that name is written as usual,
// and so is the first-run text with files of the user's beside it (they were
// lost).
TEST_F(ClaudeCodeWriter, FirstRunSkillReadBackIsNotCopied) {
  const struct {
    const char* id;
    std::string body;
    bool userFile;
    bool copied;
  } cases[] = {
      {"skill-0-kestrove-init", "\n" + layout::InitMarkdown("claude-code"), false, false},
      {"skill-0-kestrove-init", "\n" + layout::InitMarkdown("claude-code"), true, true},
      {"skill-0-kestrove-init", "my own text", false, true},
      {"skill-0-kestrove-init", layout::InitMarkdown("codex"), false, true},
      {"skill-kestrove-init", layout::InitMarkdown("claude-code"), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + (" " + c.body.substr(0, 20)) + (c.userFile ? " with a file" : ""));
    TempDir t;
    schema::Bundle b = emptyClaudeCodeBundle();
    b.Skills.push_back(claudeSkill("kestrove-init", "", c.body));
    b.Skills.back().ID = c.id;
    if (c.userFile) b.Skills.back().Files.push_back({"keep.md", "keep\n", ""});
    ASSERT_TRUE(writeClaudeCodeRoot(b, t.path()));
    EXPECT_EQ(t.exists("skills/kestrove-init/SKILL.md"), c.copied);
    if (c.userFile) {
      EXPECT_EQ(t.read("skills/kestrove-init/keep.md"), "keep\n");
    }
    EXPECT_EQ(t.read("skills/0-kestrove-init/SKILL.md"), layout::InitSkillClaudeCode());
  }
}

TEST(ClaudeCodeLocationResolver, AnswersForEveryKind) {
  schema::Bundle b = emptyClaudeCodeBundle();
  b.Skills.push_back(claudeSkill("My Skill!", "", ""));
  b.Skills.push_back(claudeSkill("Other", "", ""));
  b.Skills.back().ID = b.Skills[0].ID;  // a shared ID resolves to the first
  b.Agents.push_back(claudeAgent("Planner", "", ""));
  b.Commands.push_back({"cmd-x", "Deploy Now", "", {}});
  b.Memories.push_back(claudeMemory("Tabs", "a/b", "", ""));
  b.AgentMemories.push_back({"am-1", "", "./r//notes.md", "", "", ""});
  b.AgentMemories.push_back({"am-2", "", "../up", "", "", ""});
  b.Hooks.push_back(claudeHook("hook-1", "x.sh", "", "", ""));
  // The first-run skill read back from an earlier import: its check names
  // the first-run file, which it is not copied beside.
  b.Skills.push_back(claudeSkill("kestrove-init", "", "\n" + layout::InitMarkdown("claude-code")));
  b.Skills.back().ID = "skill-0-kestrove-init";
  const manifest::LocationResolver resolve = claudeCodeLocationResolver(b);
  const struct {
    std::string_view kind, id;
    const char* want;
  } cases[] = {
      {"skill", "skill-My Skill!", "skills/my-skill/SKILL.md"},
      {"agent", "agent-Planner", "agents/planner.md"},
      {"command", "cmd-x", "commands/deploy-now.md"},
      {"memory", "mem-Tabs", "projects/-/memory/a-b_tabs.md"},
      {"agent_memory", "am-1", "agent-memory/r/notes.md"},
      {"agent_memory", "am-2", "agent-memory/"},
      {"mcp", "anything", "settings.json"},
      {"hook", "hook-1", ""},
      {"plugin", "plugin-x", ""},
      {"skill", "skill-missing", ""},
      {"skill", "skill-0-kestrove-init", "skills/0-kestrove-init/SKILL.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::string(c.id));
    EXPECT_EQ(resolve(c.kind, c.id), c.want);
  }
}

// ---- Errors -------------------------------------------------------------------

TEST_F(ClaudeCodeWriter, FailedWriteEndsTheWriteWithItsError) {
  const struct {
    const char* inTheWay;  // a directory made where the writer puts a file
    bool asFile;           // a file made where the writer needs a directory
    const char* error;
  } cases[] = {
      {"CLAUDE.md", false, "open {root}/CLAUDE.md: is a directory"},
      {"agents/reviewer.md", false, "open {root}/agents/reviewer.md: is a directory"},
      {"projects", true, "mkdir {root}/projects: not a directory"},
      {"skills/code-review-v2/docs", true,
       "mkdir {root}/skills/code-review-v2/docs: not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inTheWay);
    TempDir t;
    if (c.asFile) {
      t.write(c.inTheWay, "file");
    } else {
      t.mkdir(c.inTheWay);
    }
    const auto got = writeClaudeCodeRoot(richClaudeCodeBundle(), t.path(),
                                         WriteOptions{.Policy = WritePolicy::Overwrite});
    ASSERT_FALSE(got);
    std::string want = c.error;
    want.replace(want.find("{root}"), 6, t.path());
    EXPECT_EQ(got.error().message, want);
    EXPECT_FALSE(t.exists("kestrove-manifest.json")) << "nothing after the failure is written";
  }
}

TEST_F(ClaudeCodeWriter, FailedHooksNoteIsIgnored) {
  schema::Bundle b = emptyClaudeCodeBundle("codex");
  b.Hooks.push_back(claudeHook("h", "h.sh", "Stop", "bash", "x"));
  tmp_.mkdir("home/hooks/HOOKS-NOT-AUTO-TRANSLATED.md");
  ASSERT_TRUE(writeClaudeCodeRoot(b, root(), WriteOptions{.Policy = WritePolicy::Overwrite}));
  EXPECT_TRUE(tmp_.exists("home/kestrove-manifest.json"));
}

TEST_F(ClaudeCodeWriter, RootIsMadeAbsolute) {
  const std::string cwd = fs::current_path().string();
  fs::current_path(tmp_.path());
  std::vector<DryRunEntry> entries;
  const auto got = writeClaudeCodeRoot(emptyClaudeCodeBundle(), "rel/home",
                                       WriteOptions{.DryRun = true, .DryRunEntries = &entries});
  // A working directory that is gone: the root cannot be made absolute.
  tmp_.mkdir("gone");
  fs::current_path(tmp_ / "gone");
  fs::remove(tmp_ / "gone");
  const auto gone = writeClaudeCodeRoot(emptyClaudeCodeBundle(), "rel");
  fs::current_path(cwd);

  ASSERT_TRUE(got) << got.error().message;
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].Path, tmp_.path() + "/rel/home/CLAUDE.md");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().message.starts_with("abs root: getwd: ")) << gone.error().message;
}

// ---- The real binary ---------------------------------------------------------

// The fixture home exported and imported again with the real binary; a second
// import under merge changes nothing but the rollback snapshot it takes.
TEST_F(ClaudeCodeWriter, ImportWithTheBinary) {
  const std::string bundleFile = tmp_ / "bundle.json";
  auto run = ostrivel::testing::runOstrivel({"export", "--from", "claude-code", "--root",
                                             std::string(OSTRIVEL_FIXTURES) + "/claude-home-full",
                                             "--out", bundleFile});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  run = ostrivel::testing::runOstrivel(
      {"import", "--to", "claude-code", "--root", root(), "--in", bundleFile});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Tree first = treeSnapshot(root());

  run = ostrivel::testing::runOstrivel(
      {"import", "--to", "claude-code", "--root", tmp_ / "dry", "--in", bundleFile, "--dry-run"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("CLAUDE.md"), std::string::npos) << run.out;
  EXPECT_FALSE(tmp_.exists("dry")) << "a dry run creates nothing";
  for (const char* rel : {"CLAUDE.md", "settings.json", "kestrove-manifest.json",
                          "skills/0-kestrove-init/SKILL.md", "projects/-/memory/MEMORY.md"}) {
    EXPECT_EQ(first.count(rel), 1u) << rel;
  }
  EXPECT_TRUE(pythonSucceeds("import json,sys\nfor p in sys.argv[1:]: json.load(open(p))",
                             {root() + "/settings.json", root() + "/kestrove-manifest.json"}));

  run = ostrivel::testing::runOstrivel(
      {"import", "--to", "claude-code", "--root", root(), "--in", bundleFile, "--policy", "merge"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Tree second = treeSnapshot(root());
  // The import keeps a rollback snapshot of the root it is about to write.
  EXPECT_EQ(second.count(".kestrove/rollback"), 1u);
  std::erase_if(second, [](const auto& entry) { return entry.first.starts_with(".kestrove"); });
  EXPECT_EQ(changedPaths(first, second), Texts{});
}

// CLAUDE.md is streamed into its file: an instruction of megabytes, cut into
// many pieces on the way, lands whole and trimmed, byte for byte the text
// claudeMdContent gives.
TEST_F(ClaudeCodeWriter, LargeInstructionStreamedWhole) {
  schema::Bundle b;
  b.Identity.Mission = "Ship.";
  std::string rules = "line 0 of the rules";
  for (int i = 1; i < 200000; ++i) rules += "\nline " + std::to_string(i) + " of the rules";
  schema::Instruction& in = b.Instructions.emplace_back();
  in.Scope = "global";
  in.Title = "Rules";
  in.Body = "\n\n  " + rules + "\n\n\t ";
  ASSERT_TRUE(writeClaudeCodeRoot(b, root()));
  const std::string want =
      "# Global instructions (imported by kestrove)\n\n## Mission\n\nShip.\n\n## Rules\n\n" +
      rules + "\n\n";
  ASSERT_GT(want.size(), std::size_t{4} << 20);
  const std::string file = tmp_.read("home/CLAUDE.md");
  EXPECT_TRUE(file == want) << "sizes " << file.size() << " and " << want.size();
  EXPECT_TRUE(claudeMdContent(b) == want);
}

}  // namespace
}  // namespace ostrivel::writer
