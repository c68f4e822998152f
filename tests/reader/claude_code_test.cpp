/*
 * Runs the Claude Code reader over home directories built in temporary folders and checks the
 * bundle that comes back, warnings included. A full fixture home is compared with a golden file
 * and then value by value, while small homes written by the tests cover missing, malformed, linked
 * and special files. Reads go through one helper that turns a reader error into a test failure, so
 * a step that cannot read its input is expected to show up as a warning in the bundle and to leave
 * the other steps running. Warnings follow the order of the steps, which is why several tests
 * check them by position.
 */
#include "reader/claude_code.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "reader/claude_home.hpp"
#include "reader/walks.hpp"
#include "schema/bundle_json.hpp"
#include "support/golden.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"

namespace ostrivel::reader {
namespace {

using ostrivel::testing::collect;
using ostrivel::testing::ScopedTZ;
using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

const std::string kClaudeCodeGolden =
    std::string(OSTRIVEL_FIXTURES) + "/golden/claude-home-full.json";
// Relative to the home. A plugin key "name@marketplace" in the settings maps to
// plugins/marketplaces/<marketplace>/plugins/<name>, so this is the directory of git-tools@acme.
const std::string kGitTools = "plugins/marketplaces/acme/plugins/git-tools";

// Session files are left out unless a test asks for them. After a failed read the test goes on
// with an empty bundle, so list sizes need an ASSERT before an element is used.
schema::Bundle readClaudeCodeHome(const std::string& root, bool sessions = false) {
  auto got = ReadClaudeCodeWithOptions(root, sessions);
  EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message);
  return got ? std::move(*got) : schema::Bundle{};
}

// The fixture home copied into a temporary directory, with what cannot be
// committed added: a ".git" directory and an over-size file in a plugin, and
// fixed modification times on the session files.
class ClaudeCodeFullHome : public ::testing::Test {
 protected:
  // The copy has to come first: the added files and the modification times below are all applied
  // to it, not to the committed fixture.
  void SetUp() override {
    home_ = ostrivel::testing::copyClaudeFixture(tmp_);
    tmp_.write("home/" + kGitTools + "/.git/HEAD", "ref: refs/heads/main\n");
    // One byte over the limit. Neither this file nor .git/HEAD may appear in the plugin's file
    // list, which ReadsEveryStep spells out in full.
    tmp_.write("home/" + kGitTools + "/big.txt", std::string(kMaxPluginFileBytes + 1, 'x'));
    // Path below the home, seconds since the epoch, and nanoseconds. The latest lies a quarter of
    // a second past a full second, and the earliest is exactly one day (86400 seconds) before the
    // first entry.
    const std::vector<std::tuple<std::string, std::int64_t, long>> times = {
        {"history.jsonl", 1767225600, 0},             // 2026-01-01T00:00:00Z
        {"sessions/s1.json", 1767290400, 250000000},  // the latest
        {"projects/app/abc.jsonl", 1767229200, 0},
        {"projects/app/empty.jsonl", 1767232800, 0},
        {"projects/app/abc/subagents/agent-1.jsonl", 1767236400, 0},
        {"projects/app/abc/subagents/agent-1.meta.json", 1767240000, 0},
        {"projects/app/abc/tool-results/out.txt", 1767243600, 0},
        {"projects/app/tool-results/x", 1767139200, 0},  // the earliest
    };
    // Freshly copied files would carry times that change with every run, and a golden file cannot
    // match those.
    for (const auto& [rel, secs, nanos] : times) {
      ostrivel::testing::setMtime(home_ + "/" + rel, secs, nanos);
    }
  }

  TempDir tmp_;
  // Empty until SetUp has run; afterwards the path of the "home" directory inside tmp_.
  std::string home_;
};

TEST_F(ClaudeCodeFullHome, EncodedBundleMatchesGolden) {
  // POSIX zone notation counts west of UTC as positive, so -5:30 is five and a half hours east,
  // and midnight UTC is 05:30 here. The zone is set before the read so that the result does not
  // depend on the machine's own zone.
  ScopedTZ tz("<+0530>-5:30");
  const schema::Bundle bundle = readClaudeCodeHome(home_, /*sessions=*/true);
  auto encoded = schema::encodeBundle(bundle);
  ASSERT_TRUE(encoded) << encoded.error().message;

  ostrivel::testing::expectMatchesGolden(*encoded, home_, kClaudeCodeGolden);
}

TEST_F(ClaudeCodeFullHome, ReadsEveryStep) {
  const schema::Bundle b = readClaudeCodeHome(home_);
  EXPECT_EQ(b.Source.Tool, "claude-code");
  EXPECT_EQ(b.Source.Root, home_);
  // fmt@acme is switched on but not installed; lint is off; the malformed and
  // unsafe keys are passed over without a word.
  EXPECT_EQ(b.Warnings, (Texts{"plugin fmt@acme: enabled but directory missing"}));

  ASSERT_EQ(b.Instructions.size(), 1u);
  // The whole struct is compared, and the body is the file's text exactly as it stands on disk.
  EXPECT_EQ(b.Instructions[0],
            (schema::Instruction{"claude-md-global", "global", "CLAUDE.md (global)",
                                 tmp_.read("home/CLAUDE.md"), "CLAUDE.md"}));
  EXPECT_EQ(b.Identity.Mission,
            "Keep the build green and the code small.\n\nShip what was asked, nothing more.");
  EXPECT_EQ(b.Identity.Voice, "I read before I write, and I test what I change.");
  EXPECT_EQ(b.Identity.Principles, (Texts{"Be kind", "Ship small"}));
  EXPECT_EQ(b.User.Voice, "Short sentences. No exclamation marks.");
  EXPECT_EQ(b.User.Name, "Ada");

  EXPECT_EQ(b.Settings.DefaultModel, "claude-opus-4");
  // Permissions repeats a member that also stays in Raw: Raw keeps the settings as parsed, and the
  // typed fields are taken from it.
  EXPECT_EQ(b.Settings.Permissions, b.Settings.Raw["permissions"]);
  EXPECT_EQ(b.Settings.Raw["env"]["NODE_ENV"], "development");
  // Servers come in key order; a member that is not an object is skipped.
  ASSERT_EQ(b.MCPServers.size(), 2u);
  EXPECT_EQ(b.MCPServers[0], (schema::MCPServer{"mcp-alpha",
                                                "alpha",
                                                "npx",
                                                {"-y", "@acme/alpha-server"},
                                                "",
                                                {{"ALPHA_TOKEN", "placeholder"}},
                                                "stdio"}));
  EXPECT_EQ(
      b.MCPServers[1],
      (schema::MCPServer{"mcp-zeta", "zeta", "", {}, "https://mcp.example.test/zeta", {}, "http"}));

  // Skills: one per directory with a SKILL.md, IDs from the directory name as
  // it stands; nested files carried with "exec" for the executable one.
  EXPECT_EQ(collect(b.Skills, [](auto& s) { return s.ID; }),
            (Texts{"skill-0-kestrove-init", "skill-Plain Skill", "skill-code-review"}));
  // The name comes from the front matter where there is one ("Code Review" in the directory
  // code-review) and otherwise from the directory. The list is in byte order of the directory
  // names: digits, then upper case, then lower case.
  EXPECT_EQ(collect(b.Skills, [](auto& s) { return s.Name; }),
            (Texts{"0-kestrove-init", "Plain Skill", "Code Review"}));
  const schema::Skill& review = b.Skills[2];
  EXPECT_EQ(review.Description, "Review a change for bugs");
  EXPECT_EQ(review.Body, "# Code review\n\nLook at the diff first.\n");
  EXPECT_EQ(review.Frontmatter.at("allowed-tools"), "Read, Grep");
  // The front matter's description is the skill's, held once.
  EXPECT_EQ(review.Frontmatter.at("description"), schema::FrontmatterValue::description());
  EXPECT_EQ(review.Files, (std::vector<schema::SkillFile>{
                              {"checklist.md", "- tests pass\n", ""},
                              {"scripts/run.sh", "#!/bin/sh\necho review\n", "exec"}}));
  // Without front matter the whole file is the body, its final line feed included.
  EXPECT_EQ(b.Skills[1].Body, "Just a body, no front matter.\n");

  // Agents of agents/ first, then the plugin's, named after the plugin.
  EXPECT_EQ(collect(b.Agents, [](auto& a) { return a.ID + "=" + a.Name; }),
            (Texts{"agent-planner=planner", "agent-reviewer=code-reviewer",
                   "agent-git-tools-reviewer=git-tools-reviewer"}));
  EXPECT_EQ(b.Agents[0].Tools, (Texts{"Read", "Write"}));
  EXPECT_EQ(b.Agents[0].Model, "sonnet");
  EXPECT_EQ(b.Agents[1].Tools, (Texts{"Read", "Grep"}));
  // A plugin's agent is marked as imported in its description, and its name and ID carry the
  // plugin's name. That keeps this reviewer apart from agent-reviewer, which comes from agents/.
  EXPECT_EQ(b.Agents[2].Description,
            "Imported Claude Code plugin agent from git-tools: Reviews commits");
  EXPECT_EQ(b.Agents[2].Tools, (Texts{"Bash"}));
  EXPECT_EQ(b.Agents[2].SystemPrompt, "You review commits.\n");

  // The owning agent is the first directory of the path, so a file directly at the top has none.
  // Hidden directories are included.
  EXPECT_EQ(collect(b.AgentMemories, [](auto& m) { return m.Path + "|" + m.Agent; }),
            (Texts{".hidden/notes.md|.hidden", "index.md|", "reviewer/notes.md|reviewer"}));

  // Top-level stems stay; plugins follow in key order (doc-tools before
  // git-tools); generic stems and clashes get the plugin's name in front.
  EXPECT_EQ(collect(b.Commands, [](auto& c) { return c.Name; }),
            (Texts{"deploy", "review", "doc-tools:help", "doc-tools:status", "sync",
                   "git-tools-commit", "git-tools", "git-tools:help", "git-tools:review",
                   "git-tools:status", "git-tools:sync"}));
  // In the list above, doc-tools comes first and keeps the plain name "sync"; the same stem in
  // git-tools then clashes and becomes "git-tools:sync". "review" is already taken by a top-level
  // command. "help" and "status" get the prefix even without a clash. The colon of such a name
  // appears as a hyphen in the ID.
  EXPECT_EQ(b.Commands[2].ID, "cmd-doc-tools-help");
  // The placeholder is carried as it is, not expanded.
  EXPECT_EQ(b.Commands[0].Body, "Deploy $ARGUMENTS to staging.\n");

  ASSERT_EQ(b.Plugins.size(), 2u);
  const schema::Plugin& docs = b.Plugins[0];
  EXPECT_EQ(docs.ID, "plugin-doc-tools");
  EXPECT_TRUE(docs.Enabled);
  // A manifest that is not an object is dropped, but the plugin itself is kept.
  EXPECT_TRUE(docs.Manifest.is_null());  // its plugin.json is an array
  const schema::Plugin& git = b.Plugins[1];
  EXPECT_EQ(git.Marketplace, "acme");
  EXPECT_EQ(git.Description, "Git helpers");
  EXPECT_EQ(git.Version, "1.2.0");
  EXPECT_EQ(git.Manifest["keywords"][0], "git");
  // Files that were also read as commands or agents are listed here again, since the plugin
  // carries its whole tree. The list is sorted by path, and a mode is set just for the executable
  // script.
  EXPECT_EQ(collect(git.Files, [](auto& f) { return f.Path + "|" + f.Mode; }),
            (Texts{".claude-plugin/plugin.json|", "README.md|", "agents/reviewer.md|",
                   "commands/git-tools-commit.md|", "commands/git-tools.md|", "commands/help.md|",
                   "commands/review.md|", "commands/status.md|", "commands/sync.md|",
                   "scripts/hook.sh|exec"}));

  using Hook = std::tuple<std::string, std::string, std::string, std::string>;
  // Flattens each hook to the four fields that differ, so that one comparison covers values and
  // order. The two fields that are the same for all of them are checked inside the loop.
  std::vector<Hook> hooks;
  for (const auto& h : b.Hooks) {
    hooks.emplace_back(h.Name, h.ID, h.Event, h.Language);
    EXPECT_FALSE(h.Kestrove);
    EXPECT_TRUE(h.Matcher.empty());
  }
  // The ID drops the extension, and the language follows from it. A hook without a recognised
  // event is still listed, as "unknown". nonstop_notify.sh contains both "stop" and "notify" and
  // is expected under Stop, so a change to how events are chosen has to keep that precedence.
  EXPECT_EQ(hooks, (std::vector<Hook>{
                       {"cleanup.py", "hook-cleanup", "unknown", "python"},
                       {"nonstop_notify.sh", "hook-nonstop_notify", "Stop", "bash"},
                       {"notify_desktop.sh", "hook-notify_desktop", "Notification", "bash"},
                       {"post_tool_log.sh", "hook-post_tool_log", "PostToolUse", "bash"},
                       {"pre_tool_guard.py", "hook-pre_tool_guard", "PreToolUse", "python"},
                       {"prompt_filter.py", "hook-prompt_filter", "UserPromptSubmit", "python"},
                       {"session_handoff.sh", "hook-session_handoff", "Stop", "bash"},
                       {"session_start.py", "hook-session_start", "SessionStart", "python"},
                   }));

  // projects/-/memory wins over memory/; MEMORY.md is the index.
  EXPECT_EQ(collect(b.Memories, [](auto& m) { return m.ID + "|" + m.Type + "|" + m.Name; }),
            (Texts{"mem-feedback_tabs|feedback|feedback_tabs", "mem-user_profile|user|About me",
                   "mem-writing_voice|reference|Writing Voice"}));
  EXPECT_EQ(b.Memories[0].Description, "Ostrivel AI style");
  EXPECT_EQ(b.Memories[0].Body, "Use tabs, as Ostrivel asked.\n");

  // Without the option no session file is carried.
  EXPECT_TRUE(b.Analytics.Sessions.empty());
  EXPECT_EQ(b.Analytics.SessionStats, schema::SessionStats{});
}

// Sessions are asked for as well, yet there are six warnings and no more: missing session files,
// commands/ and plugins/ are passed over in silence.
TEST(ClaudeCodeReader, EmptyRootGivesTheSixWarningsInOrder) {
  TempDir tmp;
  const schema::Bundle b = readClaudeCodeHome(tmp.path(), /*sessions=*/true);
  const std::string& r = tmp.path();
  EXPECT_EQ(b.Warnings,
            (Texts{
                "CLAUDE.md: open " + r + "/CLAUDE.md: no such file or directory",
                "settings.json: open " + r + "/settings.json: no such file or directory",
                "skills/: open " + r + "/skills: no such file or directory",
                "agents/: open " + r + "/agents: no such file or directory",
                "hooks/: open " + r + "/hooks: no such file or directory",
                "memory/: open " + r + "/memory: no such file or directory",
            }));
  // The lists have to be null and not merely empty: a step that finds nothing leaves its list
  // unset.
  EXPECT_TRUE(b.Instructions.isNull());
  EXPECT_TRUE(b.Memories.isNull());
  EXPECT_TRUE(b.Skills.isNull());
  EXPECT_TRUE(b.Commands.isNull());
  EXPECT_TRUE(b.Agents.isNull());
  EXPECT_TRUE(b.Hooks.isNull());
  EXPECT_TRUE(b.MCPServers.isNull());
  EXPECT_EQ(b.Settings, schema::Settings{});
  EXPECT_EQ(b.Analytics, schema::Analytics{});
}

TEST(ClaudeCodeReader, MissingRootIsNoError) {
  TempDir tmp;
  const schema::Bundle b = readClaudeCodeHome(tmp / "nowhere");
  // The same number of warnings as for an empty directory: a root that does not exist is treated
  // like one with nothing in it.
  EXPECT_EQ(b.Warnings.size(), 6u);
  EXPECT_EQ(b.Source.Root, tmp / "nowhere");
}

// A settings file that cannot be used leaves the settings empty, takes no
// server and switches on no plugin; the top-level commands are still read.
TEST(ClaudeCodeReader, UnusableSettingsFile) {
  // Holds a model, a plugin that exists on disk and a server, so anything taken from a file that
  // should have been rejected shows up in the checks below.
  const std::string good = R"({"model": "m", "enabledPlugins": {"p@m": true},
                               "mcpServers": {"s": {"command": "x"}}})";
  const struct {
    const char* name;
    std::string text;
    std::string warningPrefix;  // after "settings.json: "
  } cases[] = {
      {"byte order mark", "\xEF\xBB\xBF" + good, "parse: "},
      {"array", "[1, 2]", "parse: expected a JSON object, found array"},
      {"syntax error", "{\"model\": ", "parse: "},
      {"data after the object", good + " {}", "parse: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    tmp.write("settings.json", c.text);
    tmp.write("commands/top.md", "top\n");
    tmp.write("plugins/marketplaces/m/plugins/p/commands/pc.md", "plugin command\n");
    const schema::Bundle b = readClaudeCodeHome(tmp.path());
    // One for the settings and five for CLAUDE.md, skills/, agents/, hooks/ and memory/, none of
    // which this home has. CLAUDE.md is the first step, which puts the settings at index 1.
    ASSERT_EQ(b.Warnings.size(), 6u);
    EXPECT_TRUE(b.Warnings[1].starts_with("settings.json: " + c.warningPrefix)) << b.Warnings[1];
    // The parser's message names no content of the file.
    EXPECT_EQ(b.Warnings[1].find("enabledPlugins"), std::string::npos) << b.Warnings[1];
    EXPECT_EQ(b.Settings, schema::Settings{});
    EXPECT_TRUE(b.MCPServers.isNull());
    EXPECT_TRUE(b.Plugins.empty());
    // The plugin's command file is there, but with the settings rejected nothing enables the
    // plugin, so "pc" must not appear.
    EXPECT_EQ(collect(b.Commands, [](auto& cmd) { return cmd.Name; }), (Texts{"top"}));
  }
}

TEST(ClaudeCodeReader, SettingsMembersOfOtherTypes) {
  TempDir tmp;
  // Valid JSON with members of the wrong type. Each such member is ignored by itself without a
  // warning, and the typed field stays empty.
  tmp.write("settings.json", R"({"model": 4, "permissions": ["Read"], "mcpServers": [1]})");
  const schema::Bundle b = readClaudeCodeHome(tmp.path());
  EXPECT_EQ(b.Warnings.size(), 5u);  // settings.json itself is fine
  EXPECT_TRUE(b.Settings.DefaultModel.empty());
  EXPECT_TRUE(b.Settings.Permissions.is_null());
  // Raw still holds the value that the typed field could not take.
  EXPECT_EQ(b.Settings.Raw["model"], 4);
  EXPECT_TRUE(b.MCPServers.isNull());
}

TEST(ClaudeCodeReader, MemoryFallsBackToMemoryDirectory) {
  TempDir tmp;
  // One of these entries is a memory: MEMORY.md is the index, notes.txt has the wrong extension,
  // and sub.md below is a directory.
  tmp.writeAll({{"memory/project_setup.md", "Run make.\n"},
                {"memory/MEMORY.md", "index\n"},
                {"memory/notes.txt", "not markdown\n"}});
  tmp.mkdir("memory/sub.md");
  const schema::Bundle b = readClaudeCodeHome(tmp.path());
  ASSERT_EQ(b.Memories.size(), 1u);
  // The type is not guessed from the stem here: no front matter means "user".
  EXPECT_EQ(
      b.Memories[0],
      (schema::Memory{"mem-project_setup", "project_setup", "", "user", "Run make.\n", {}, 0, ""}));
  // Memory is the step after hooks, so a last warning about hooks/ shows that the fallback to
  // memory/ raised none of its own.
  EXPECT_EQ(b.Warnings.back(), "hooks/: open " + tmp.path() + "/hooks: no such file or directory");
}

TEST(ClaudeCodeReader, StepFailuresBecomeWarningsInStepOrder) {
  TempDir tmp;
  // An empty CLAUDE.md and settings that parse give no warning, so the four expected ones come
  // from skills, agents, commands and plugins.
  tmp.writeAll({{"CLAUDE.md", ""},
                {"settings.json", R"({"enabledPlugins": {"a@acme": true, "b@other": true}})"},
                {"skills", "a file"},
                {"agents", "a file"},
                {"commands/top.md", "top\n"},
                // A file where a's marketplace directory should be: neither its
                // commands nor its directory can be inspected.
                {"plugins/marketplaces/acme", "a file"},
                {"plugins/marketplaces/other/plugins/b/commands/b.md", "b\n"},
                {"hooks/x.sh", "echo\n"},
                {"projects/-/memory/m.md", "m\n"}});
  const schema::Bundle b = readClaudeCodeHome(tmp.path());
  const std::string& r = tmp.path();
  const std::string a = r + "/plugins/marketplaces/acme/plugins/a";
  EXPECT_EQ(b.Warnings, (Texts{
                            "skills/: open " + r + "/skills: not a directory",
                            "agents/: open " + r + "/agents: not a directory",
                            "commands/: open " + a + "/commands: not a directory",
                            "plugins/: stat " + a + ": not a directory",
                        }));
  // An empty CLAUDE.md is still an instruction.
  ASSERT_EQ(b.Instructions.size(), 1u);
  EXPECT_EQ(b.Instructions[0].Body, "");
  // What a failing step read before it failed stays; the plugins after the
  // failing one are not visited.
  EXPECT_EQ(collect(b.Commands, [](auto& c) { return c.Name; }), (Texts{"top"}));
  EXPECT_TRUE(b.Plugins.empty());
  // Hooks and memories are read after the failing steps, so these counts show that a failure ends
  // its own step and not the whole read.
  EXPECT_EQ(b.Hooks.size(), 1u);
  EXPECT_EQ(b.Memories.size(), 1u);
}

TEST(ClaudeCodeReader, UnreadableTopLevelCommandsStopPluginCommands) {
  TempDir tmp;
  tmp.writeAll({{"settings.json", R"({"enabledPlugins": {"p@m": true}})"},
                {"commands", "a file"},
                {"plugins/marketplaces/m/plugins/p/commands/pc.md", "pc\n"}});
  const schema::Bundle b = readClaudeCodeHome(tmp.path());
  // The settings file is fine here, so CLAUDE.md, skills/ and agents/ fill the indexes 0 to 2 and
  // the commands warning is the fourth.
  EXPECT_EQ(b.Warnings[3], "commands/: open " + tmp.path() + "/commands: not a directory");
  // The top-level commands are read first, and a failure there ends the step before any plugin's
  // commands are reached, so "pc" is missing although its plugin is enabled.
  EXPECT_TRUE(b.Commands.isNull());
  ASSERT_EQ(b.Plugins.size(), 1u);  // the plugin itself is still read
}

TEST(ClaudeCodeReader, EntriesThatAreNotItems) {
  TempDir tmp;
  // Extensions are matched by case: neither a.MD nor h.PY counts, and .js is not a hook language
  // the reader takes.
  tmp.writeAll({{"skills/real/SKILL.md", "real\n"},
                {"elsewhere/skill/SKILL.md", "linked\n"},
                {"agents/a.MD", "upper-case extension\n"},
                {"hooks/h.js", "node\n"},
                {"hooks/h.PY", "upper\n"}});
  tmp.symlink(tmp / "elsewhere/skill", "skills/linked");  // a link is not a skill directory
  // A directory whose name ends like an item's file is not an item.
  tmp.mkdir("agents/dir.md");
  tmp.mkdir("hooks/dir.sh");
  const schema::Bundle b = readClaudeCodeHome(tmp.path());
  EXPECT_EQ(collect(b.Skills, [](auto& s) { return s.ID; }), (Texts{"skill-real"}));
  EXPECT_TRUE(b.Agents.isNull());
  EXPECT_TRUE(b.Hooks.isNull());
}

// Unlike a linked skill directory, which is passed over, a link to a regular file counts as that
// file.
TEST(ClaudeCodeReader, LinkedFilesAreReadThroughTheLink) {
  TempDir tmp;
  tmp.writeAll(
      {{"shared/agent.md", "---\nname: linked\n---\nbody\n"}, {"shared/CLAUDE.md", "be brief\n"}});
  tmp.symlink(tmp / "shared/agent.md", "agents/linked.md");
  tmp.symlink(tmp / "shared/CLAUDE.md", "CLAUDE.md");
  const schema::Bundle b = readClaudeCodeHome(tmp.path());
  ASSERT_EQ(b.Agents.size(), 1u);
  EXPECT_EQ(b.Agents[0].Name, "linked");
  ASSERT_EQ(b.Instructions.size(), 1u);
  EXPECT_EQ(b.Instructions[0].Body, "be brief\n");
}

// A FIFO where a file is expected is never opened for reading, which would
// block the reader until some other process wrote to it.
TEST(ClaudeCodeReader, SpecialFilesAreNotRead) {
  TempDir tmp;
  const std::vector<std::string> fifos = {"CLAUDE.md",   "agents/a.md",   "hooks/h.sh",
                                          "memory/m.md", "commands/c.md", "skills/s/SKILL.md"};
  for (const auto& f : fifos) ostrivel::testing::makeFifo(tmp, f);
  // The link itself is not a FIFO but its target is, so the file type has to be checked on what
  // the link leads to.
  tmp.symlink(tmp / "agents/a.md", "agents/b.md");
  std::vector<std::string> abs;
  for (const auto& f : fifos) abs.push_back(tmp / f);
  // The guard is given the absolute path of every FIFO made above, and the read runs inside it.
  const schema::Bundle b =
      ostrivel::testing::readGuarded(abs, [&] { return readClaudeCodeHome(tmp.path()); });
  ASSERT_FALSE(b.Warnings.empty());
  EXPECT_EQ(b.Warnings[0], "CLAUDE.md: read " + tmp.path() + "/CLAUDE.md: not a regular file");
  // Not just CLAUDE.md: a FIFO in place of an item leaves that list null, as if the entry were not
  // there.
  EXPECT_TRUE(b.Instructions.isNull());
  EXPECT_TRUE(b.Agents.isNull());
  EXPECT_TRUE(b.Hooks.isNull());
  EXPECT_TRUE(b.Memories.isNull());
  EXPECT_TRUE(b.Commands.isNull());
  EXPECT_TRUE(b.Skills.isNull());
}

// The replacement depends on case and on the order of its passes. " AI" is dropped after
// "Ostrivel" before "Kestrove" is replaced, so "Kestrove AI" ends as "Ostrivel AI" and only a
// second call would shorten it. Swapping the passes would change that result.
TEST(ClaudeCodeReader, NormalizeLegacyBrand) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"OstriVel AI helps", "Ostrivel helps"},
      {"Kestrove AI", "Ostrivel AI"},  // the passes do not repeat
      {"Kestrove and OstriVel", "Ostrivel and Ostrivel"},
      {"Ostrivel AI", "Ostrivel"},
      {"ostrivel ai, KESTROVE", "ostrivel ai, KESTROVE"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeLegacyBrand(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace ostrivel::reader
