// The Copilot writer: the one document byte for byte in both its files, the
// manifest and its resolver, policies, dry runs, failures, and links planted
// in the repository, which must never lead a write elsewhere.

#include "writer/copilot.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "layout/firstrun.hpp"
#include "manifest/manifest.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"
#include "support/tree.hpp"

namespace ostrivel::writer {
namespace {

using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;
using ostrivel::testing::treeSnapshot;

// The opening is spelled out here, so a change to its wording in the writer fails these tests. The
// closing appendix is taken from layout::InitCopilotAppendix() instead, so its wording is not
// pinned here.
const std::string kCopilotHead =
    "# Copilot instructions\n\n"
    "_Imported by kestrove. Copilot has no equivalent for skills, hooks, memory, or MCP — those "
    "are summarized below but not active._\n\n";

// The exact document and the degradation counts in RichBundleDocument follow from these entries,
// so an edit here means editing both. It holds no MCP server;
// ServersAreCountedAndHeadingsStayOnOneLine covers that kind with its own bundle.
schema::Bundle richCopilotBundle() {
  schema::Bundle b = schema::newBundle("claude-code", "/src/.claude");
  b.Identity.Mission = "Ship careful changes.";
  b.Identity.Voice = "Terse.";
  b.Identity.Principles = {"Be kind", "Test first"};
  b.User.Voice = "Plain English.";
  // The body's own final newline is kept and the usual blank line follows it, which is why the
  // expected text has three newlines after "No force pushes."
  b.Instructions.push_back(
      {.ID = "i1", .Scope = "global", .Title = "House rules", .Body = "No force pushes.\n"});
  // Only global scope is carried over, so this entry must be missing from the document and counted
  // once as project_instructions_dropped.
  b.Instructions.push_back({.ID = "i2", .Scope = "project", .Title = "Repo", .Body = "project"});
  // Without a title the section falls back to the heading "## Instructions".
  b.Instructions.push_back({.ID = "i3", .Scope = "global", .Body = "Untitled rule."});
  b.Memories.push_back({.ID = "mem-style",
                        .Name = "Style",
                        .Description = "Short",
                        .Type = "feedback",
                        .Body = "Lists."});
  // With no description the italic line and the blank line after it are both left out: "### Stack"
  // is followed directly by the body, unlike "### Style".
  b.Memories.push_back({.ID = "mem-stack", .Name = "Stack", .Type = "user", .Body = "C++23."});
  // The "never shown" texts are markers: the document is compared whole, so a skill body or agent
  // prompt that leaked into it would fail the test.
  b.Skills.push_back(
      {.ID = "skill-deploy", .Name = "Deploy", .Description = "Ships it", .Body = "never shown"});
  b.Skills.push_back({.ID = "skill-lint", .Name = "Lint", .Body = "never shown"});
  b.Agents.push_back({.ID = "agent-reviewer", .Name = "reviewer", .SystemPrompt = "never shown"});
  b.Commands.push_back({.ID = "cmd-ship", .Name = "ship", .Body = "Ship."});
  // Two hooks of one kind show that SourceCount counts items: they give a single hooks_dropped
  // entry with a count of 2.
  b.Hooks.push_back({.ID = "hook-a", .Name = "a.sh", .Event = "Stop", .Language = "bash"});
  b.Hooks.push_back({.ID = "hook-b", .Name = "b.sh", .Event = "Stop", .Language = "bash"});
  b.AgentMemories.push_back({.ID = "agentmem-x", .Agent = "reviewer", .Path = "reviewer/x.md"});
  return b;
}

// With the default options a non-empty root is refused, so tests that write into a prepared
// repository must pass a Merge or Overwrite policy.
Status writeCopilotRoot(const schema::Bundle& b, const std::string& root, WriteOptions opts = {}) {
  return WriteCopilot(b, root, opts);
}

TEST(CopilotWriter, EmptyBundle) {
  TempDir tmp;
  ASSERT_TRUE(writeCopilotRoot(schema::Bundle{}, tmp.path()));
  // The whole listing is compared, directories included, so a stray extra file fails too.
  EXPECT_EQ(tmp.list(), (Texts{".github/", ".github/copilot-instructions.md", "AGENTS.md",
                               "kestrove-manifest.json"}));
  EXPECT_EQ(tmp.read(".github/copilot-instructions.md"),
            kCopilotHead + layout::InitCopilotAppendix());
  EXPECT_EQ(tmp.read("AGENTS.md"), tmp.read(".github/copilot-instructions.md"));
  auto m = manifest::ReadManifest(tmp.path());
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->TargetTool, "copilot");
  // Degradations are reported only for content the bundle really had, while the limitation below
  // describes the target itself and is present even when nothing was lost.
  EXPECT_TRUE(m->KnownDegradations.empty());
  EXPECT_EQ(m->TargetLimitations,
            Texts{"Copilot has no skills/hooks/memory/agents/MCP system — EVERYTHING was "
                  "flattened into copilot-instructions.md. Fidelity is low compared to other "
                  "tools."});
}

TEST(CopilotWriter, RichBundleDocument) {
  TempDir tmp;
  ASSERT_TRUE(writeCopilotRoot(richCopilotBundle(), tmp.path()));
  const std::string doc = tmp.read(".github/copilot-instructions.md");
  // The comparison is exact, so it fixes section order and blank lines as well as wording. Lint
  // has no description and ends at its heading, with the next section on the following line. The
  // command, the agent memory and the project instruction get no line in the closing list; their
  // loss is recorded only in the manifest.
  EXPECT_EQ(doc, kCopilotHead +
                     "## Mission\n\nShip careful changes.\n\n"
                     "## How I Operate\n\nTerse.\n\n"
                     "## Principles\n\n- Be kind\n- Test first\n\n"
                     "## User voice\n\nPlain English.\n\n"
                     "## House rules\n\nNo force pushes.\n\n\n"
                     "## Instructions\n\nUntitled rule.\n\n"
                     "## Persistent context (from source harness memory)\n\n"
                     "### Style\n_Short_\n\nLists.\n\n"
                     "### Stack\nC++23.\n\n"
                     "## Skill cheat sheet (from source harness)\n\n"
                     "_Copilot can't invoke these — read-only reference._\n\n"
                     "### Deploy\nShips it\n\n"
                     "### Lint\n"
                     "## Not kestrove to Copilot\n\n"
                     "- 2 hooks (Copilot has no event system)\n"
                     "- 1 custom agents (Copilot has no subagent model)\n\n" +
                     layout::InitCopilotAppendix());
  EXPECT_EQ(tmp.read("AGENTS.md"), doc);
  // The mask keeps the permission bits alone.
  EXPECT_EQ(ostrivel::testing::modeOf(tmp / "AGENTS.md") & 0777, 0644u);

  auto m = manifest::ReadManifest(tmp.path());
  ASSERT_TRUE(m) << m.error().message;
  // Vector equality makes the order of the entries part of the expectation, along with each reason
  // and count.
  EXPECT_EQ(
      m->KnownDegradations,
      (std::vector<manifest::Degradation>{
          {.Kind = "hooks_dropped", .Reason = "Copilot has no event system", .SourceCount = 2},
          {.Kind = "agents_flattened",
           .Reason = "Copilot has no subagent model; agent prompts rendered as read-only "
                     "reference",
           .SourceCount = 1},
          {.Kind = "project_instructions_dropped",
           .Reason = "only instructions of scope global are carried into copilot",
           .SourceCount = 1},
          {.Kind = "commands_dropped",
           .Reason = "copilot has no place for slash commands",
           .SourceCount = 1},
          {.Kind = "agent_memories_dropped",
           .Reason = "copilot has no place for subagents' memory files",
           .SourceCount = 1}}));
  // Each check appends its location and a ";", which tells three cases apart: an ID with no check
  // reads "", a check without a location reads ";", and a duplicated check would show two ";".
  std::map<std::string, std::string> where;
  for (const manifest::Check& c : m->Checks) where[c.Kind + " " + c.ID] += c.ExpectedLocation + ";";
  // The document counts the agents and holds none of them.
  EXPECT_EQ(where["agent agent-reviewer"], ";");
  EXPECT_EQ(where["skill skill-lint"], ".github/copilot-instructions.md;");
  EXPECT_EQ(where["memory mem-stack"], ".github/copilot-instructions.md;");
  EXPECT_EQ(where["command cmd-ship"], ";");
  EXPECT_EQ(where["hook hook-a"], ";");
  EXPECT_EQ(where["agent_memory agentmem-x"], ";");
  // A skill without a description is in the document as its heading alone,
  // so its phrase is its name, not its body, which the document leaves out.
  std::map<std::string, std::string> phrase;
  for (const manifest::Check& c : m->Checks) {
    phrase[c.ID] = c.RecallPhrase;
    // An empty phrase would be found at position 0 of any text and prove nothing, and a check
    // without a location does not claim to be in the document.
    if (c.ExpectedLocation.empty() || c.RecallPhrase.empty()) continue;
    EXPECT_NE(doc.find(c.RecallPhrase), std::string::npos) << c.ID << ": " << c.RecallPhrase;
  }
  EXPECT_EQ(phrase["skill-lint"], "Lint");
  EXPECT_EQ(phrase["skill-deploy"], "Ships it");
}

TEST(CopilotWriter, ServersAreCountedAndHeadingsStayOnOneLine) {
  schema::Bundle b;
  b.MCPServers.push_back({.ID = "mcp-a", .Name = "a", .Command = "x"});
  // Copied as it stands, the newline would end the heading and "# lines" would start a new one. It
  // becomes a space, giving "### Two # lines".
  b.Memories.push_back({.ID = "m", .Name = "Two\n# lines", .Type = "user", .Body = "b"});
  TempDir tmp;
  ASSERT_TRUE(writeCopilotRoot(b, tmp.path()));
  EXPECT_EQ(tmp.read("AGENTS.md"), kCopilotHead +
                                       "## Persistent context (from source harness memory)\n\n"
                                       "### Two # lines\nb\n\n"
                                       "## Not kestrove to Copilot\n\n"
                                       "- 1 MCP servers (Copilot does not yet support MCP)\n\n" +
                                       layout::InitCopilotAppendix());
  auto m = manifest::ReadManifest(tmp.path());
  ASSERT_TRUE(m) << m.error().message;
  // This must be an ASSERT, since the next line indexes the first element.
  ASSERT_EQ(m->KnownDegradations.size(), 1u);
  EXPECT_EQ(m->KnownDegradations[0].Kind, "mcp_dropped");
}

TEST(CopilotWriter, DryRunCreatesNothingAndListsTheThreeFiles) {
  TempDir tmp;
  std::vector<DryRunEntry> entries;
  // The root does not exist beforehand, so the check below also shows that a dry run does not
  // create the root directory.
  ASSERT_TRUE(writeCopilotRoot(richCopilotBundle(), tmp / "repo",
                               {.DryRun = true, .DryRunEntries = &entries}));
  EXPECT_FALSE(tmp.exists("repo"));
  Texts paths;
  // Strips the temporary directory and the slash after it, so "<tmp>/repo/AGENTS.md" becomes
  // "repo/AGENTS.md" and the list does not depend on where the directory lies.
  for (const DryRunEntry& e : entries) paths.push_back(e.Path.substr(tmp.path().size() + 1));
  EXPECT_EQ(paths, (Texts{"repo/.github/copilot-instructions.md", "repo/AGENTS.md",
                          "repo/kestrove-manifest.json"}));
  // The first two entries are the two copies of one document, so their sizes must agree.
  EXPECT_EQ(entries[0].Bytes, entries[1].Bytes);

  // A root "." gives bare relative paths.
  entries.clear();
  // The dry run also keeps this call from writing into the directory the tests are run from.
  ASSERT_TRUE(
      writeCopilotRoot(richCopilotBundle(), ".", {.DryRun = true, .DryRunEntries = &entries}));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Path, ".github/copilot-instructions.md");
}

TEST(CopilotWriter, MergeKeepsAnExistingAgentsMd) {
  TempDir tmp;
  tmp.write("AGENTS.md", "the repository's own\n");
  const Status strict = writeCopilotRoot(richCopilotBundle(), tmp.path());
  ASSERT_FALSE(strict);
  EXPECT_TRUE(strict.error().message.starts_with("refusing to write into non-empty"));
  // The refusal comes before any write: the tree is just as it was.
  EXPECT_EQ(tmp.list(), Texts{"AGENTS.md"});
  // Merge decides file by file: the existing AGENTS.md stays, while the missing document under
  // .github is still added.
  ASSERT_TRUE(writeCopilotRoot(richCopilotBundle(), tmp.path(), {.Policy = WritePolicy::Merge}));
  EXPECT_EQ(tmp.read("AGENTS.md"), "the repository's own\n");
  EXPECT_EQ(tmp.read(".github/copilot-instructions.md"), copilotDocument(richCopilotBundle()));
  ASSERT_TRUE(
      writeCopilotRoot(richCopilotBundle(), tmp.path(), {.Policy = WritePolicy::Overwrite}));
  EXPECT_EQ(tmp.read("AGENTS.md"), copilotDocument(richCopilotBundle()));
}

// A cloned repository may hold links of its own: `.github` or a file pointing
// elsewhere must fail the write (or keep the link under merge), never
// redirect it.
TEST(CopilotWriter, LinksInTheRepositoryAreNeverWrittenThrough) {
  // The rows cover a link as a directory on the way, as the final file, and as a final file whose
  // target does not exist. Writing through that last one would create outside/missing.json.
  const struct {
    const char* link;
    const char* target;  // below the temporary directory
    WritePolicy policy;
    const char* error;  // "" when the write succeeds
  } cases[] = {
      {".github", "outside", WritePolicy::Merge, "refusing to follow symbolic link"},
      {".github", "outside", WritePolicy::Overwrite, "refusing to follow symbolic link"},
      {"AGENTS.md", "outside/file.txt", WritePolicy::Overwrite,
       "refusing to write through symbolic link"},
      {"AGENTS.md", "outside/file.txt", WritePolicy::Merge, ""},  // kept, not followed
      {"kestrove-manifest.json", "outside/missing.json", WritePolicy::Overwrite,
       "refusing to write through symbolic link"},
      {".github/copilot-instructions.md", "outside/file.txt", WritePolicy::Overwrite,
       "refusing to write through symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " " + std::string(String(c.policy)));
    TempDir tmp;
    tmp.write("outside/file.txt", "outside");
    tmp.mkdir("repo/.github");
    // The link needs this name for itself. The directory is still empty, so a plain remove is
    // enough, and repo/ stays as the link's parent.
    if (std::string(c.link) == ".github") std::filesystem::remove(tmp / "repo/.github");
    tmp.symlink(tmp / c.target, "repo/" + std::string(c.link));
    // Taken after the setup and compared after the write in every row, including the one where the
    // write succeeds.
    const auto before = treeSnapshot(tmp / "outside");
    const Status got = writeCopilotRoot(richCopilotBundle(), tmp / "repo", {.Policy = c.policy});
    if (*c.error == '\0') {
      EXPECT_TRUE(got) << got.error().message;
    } else {
      ASSERT_FALSE(got);
      // The message names the link inside the repository, not the place it points to, for example
      // "refusing to follow symbolic link <tmp>/repo/.github".
      EXPECT_EQ(got.error().message, std::string(c.error) + " " + (tmp / "repo/") + c.link);
    }
    EXPECT_EQ(treeSnapshot(tmp / "outside"), before);
    EXPECT_FALSE(tmp.exists("outside/missing.json"));
  }
}

TEST(CopilotWriter, FailuresAreReturned) {
  TempDir tmp;
  tmp.write("repo/.github", "a file\n");
  // Overwrite gets past the refusal of a non-empty root, so the failure comes from the file
  // standing where the .github directory has to go.
  const Status s =
      writeCopilotRoot(richCopilotBundle(), tmp / "repo", {.Policy = WritePolicy::Overwrite});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "mkdir " + (tmp / "repo/.github") + ": not a directory");
  EXPECT_EQ(tmp.list(), (Texts{"repo/", "repo/.github"}));

  TempDir dir;
  dir.mkdir("repo/AGENTS.md");
  const Status agents =
      writeCopilotRoot(richCopilotBundle(), dir / "repo", {.Policy = WritePolicy::Overwrite});
  ASSERT_FALSE(agents);
  EXPECT_EQ(agents.error().message, "open " + (dir / "repo/AGENTS.md") + ": is a directory");
  // Shows the order of writing and that nothing is rolled back: the document under .github comes
  // first and stays, AGENTS.md fails, and the manifest, written last, is never reached.
  EXPECT_TRUE(dir.exists("repo/.github/copilot-instructions.md"));
  EXPECT_FALSE(dir.exists("repo/kestrove-manifest.json"));
}

}  // namespace
}  // namespace ostrivel::writer
