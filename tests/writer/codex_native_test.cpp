/*
 * Checks the Codex files written for imported memories, skills, agents, agent memory and commands.
 * The fixture tests open a TargetRoot on a codex directory inside a temporary directory, call the
 * writers, then compare exact text, execute bits or the full path listing; the file name and body
 * builders are checked without a disk. Two tests send written front matter through a YAML parser,
 * so python3 with the yaml module must be present. The dry run test gives the same writers a list
 * that collects entries in place of files, which ties their order to the order of the calls.
 */
#include "writer/codex_native.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/python.hpp"
#include "support/shell.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"
#include "support/tree.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::writer {
namespace {

using ostrivel::testing::modeOf;

using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

// Every front matter block of `files`, as python3's yaml.safe_load reads it,
// one JSON object per file (null for a file whose block does not parse).
nlohmann::json yamlFrontMatter(const TempDir& dir, const Texts& files) {
  // The slice starts at offset 4, just past the opening fence, and ends at the first closing
  // fence; a file lacking either one ends the script with an exception instead of yielding null. A
  // block that parses to something other than a mapping also becomes null. Results keep the order
  // of `files`, which lets callers index them by position.
  return ostrivel::testing::runPythonJson(dir,
                                          "import json, sys, yaml\n"
                                          "out = []\n"
                                          "for p in sys.argv[1:]:\n"
                                          "    t = open(p, encoding='utf-8').read()\n"
                                          "    assert t.startswith('---\\n'), p\n"
                                          "    block = t[4:t.index('\\n---\\n')]\n"
                                          "    try:\n"
                                          "        v = yaml.safe_load(block)\n"
                                          "    except yaml.YAMLError:\n"
                                          "        v = None\n"
                                          "    out.append(v if isinstance(v, dict) else None)\n"
                                          "print(json.dumps(out))\n",
                                          files, "check_yaml.py");
}

// GoogleTest builds a new fixture for each test, so one test's files never show up in another's
// listing. The codex directory is only named here, not created, and the dry run test relies on
// that when it checks that nothing exists.
class CodexNative : public ::testing::Test {
 protected:
  // root() and at() give full paths for TargetRoot, modeOf and python, while read() and exists()
  // take paths relative to codex. tmp_.list() is relative to the temporary directory instead, so
  // its entries begin with "codex/".
  std::string root() const { return tmp_ / "codex"; }
  std::string at(const std::string& rel) const { return tmp_ / ("codex/" + rel); }
  std::string read(const std::string& rel) const { return tmp_.read("codex/" + rel); }
  bool exists(const std::string& rel) const { return tmp_.exists("codex/" + rel); }

  // Outlives each TargetRoot made in a test body, because locals are destroyed before the fixture.
  TempDir tmp_;
};

// ---- Native memories -------------------------------------------------------------

TEST(CodexMemoryFilename, FromIDElseName) {
  struct Case {
    std::string id, name, want;
  };
  // The ID is trimmed and loses one leading "mem-", so "mem-mem-x" gives mem-x.md. If nothing is
  // left, as with "mem-", the name is used, and without a name the result is unnamed.md. Slugging
  // removes dots and slashes, so "../../etc/passwd" becomes the single file name etc-passwd.md.
  const Case cases[] = {
      {"mem-style", "", "style.md"},       {"  mem-style \n", "", "style.md"},
      {"style", "Other", "style.md"},      {"Team Notes", "", "team-notes.md"},
      {"", "Code Style", "code-style.md"}, {"mem-", "Code Style", "code-style.md"},
      {"mem-", "", "unnamed.md"},          {"../../etc/passwd", "", "etc-passwd.md"},
      {"mem-mem-x", "", "mem-x.md"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codexMemoryFilename(schema::Memory{.ID = c.id, .Name = c.name}), c.want)
        << "id " << c.id << " name " << c.name;
  }
}

TEST(CodexMemoryFilename, NativeBodyIsOneLinePerField) {
  EXPECT_EQ(codexNativeMemoryBody(schema::Memory{.ID = "mem-style",
                                                 .Name = "Style\nGuide",
                                                 .Description = "How\r\nI code ",
                                                 .Type = ""},
                                  "\n body \n"),
            "---\nid: mem-style\nname: Style Guide\ndescription: How  I code\ntype: user\n"
            "source: ostrivel-import\n---\n\nbody\n");
  // Empty id and description leave their lines out, but the name line stays even when it has no
  // value.
  EXPECT_EQ(codexNativeMemoryBody(schema::Memory{.Type = "project"}, "b"),
            "---\nname: \ntype: project\nsource: ostrivel-import\n---\n\nb\n");
}

TEST_F(CodexNative, MemoriesSharingAFileNameAndTheIndex) {
  // The first two IDs both reduce to style.md, so the write policy decides which body survives.
  // The third has no name and shows what the index prints instead.
  const schema::List<schema::Memory> memories{
      {.ID = "mem-style", .Name = "A", .Body = "first"},
      {.ID = "style", .Name = "B", .Body = "second"},
      {.ID = "mem-x", .Name = "", .Body = "third"},
  };
  // The index has one line per memory, not per file, so style.md is listed twice whichever body
  // was kept. A memory without a name is shown by its full ID, mem-x, next to the shortened file
  // name.
  const std::string index =
      "# Imported Claude Memories\n\n"
      "These files are Codex-native memory mirrors for the imported Claude Code harness. "
      "AGENTS.md also carries kestrove-memory fallback blocks, but this directory is the "
      "first-class memory location.\n\n"
      "## Files\n\n"
      "- `style.md` — A\n"
      "- `style.md` — B\n"
      "- `x.md` — mem-x\n";
  struct Case {
    WritePolicy policy;
    const char* wantBody;
  };
  // Merge keeps the file that is already there, so the first memory wins; Overwrite lets the last
  // one win.
  for (const Case& c :
       {Case{WritePolicy::Merge, "first"}, Case{WritePolicy::Overwrite, "second"}}) {
    SCOPED_TRACE(String(c.policy));
    // The policy name is part of the root, so the second round starts in an empty directory and
    // does not meet files from the first.
    TargetRoot t(root() + String(c.policy).data(), WriteOptions{.Policy = c.policy});
    ASSERT_TRUE(writeCodexMemories(t, memories));
    const std::string body = tmp_.read(std::string("codex") + String(c.policy).data() +
                                       "/memories/imported-claude/style.md");
    EXPECT_TRUE(body.ends_with(std::string("\n\n") + c.wantBody + "\n")) << body;
    EXPECT_EQ(tmp_.read(std::string("codex") + String(c.policy).data() +
                        "/memories/imported-claude/INDEX.md"),
              index);
  }
}

// ---- Skills ------------------------------------------------------------------------

TEST_F(CodexNative, SkillFrontMatterAndFilesStayInTheSkillDirectory) {
  // Front matter name and description give way to the skill's own values: the description is empty
  // here, yet a default sentence is written and not "y". The newline inside a key becomes a space,
  // so that key cannot open a kestrove-kind line of its own, and a key that is blank after this is
  // dropped. The files cover a parent path, an absolute path, an empty path, and two that
  // normalise to a place inside the skill.
  schema::Skill s{.ID = "skill-x",
                  .Name = "Code Review",
                  .Body = "\n body \n",
                  .Frontmatter = {{"name", "x"},
                                  {"description", "y"},
                                  {"allowed-tools", "Read, Grep"},
                                  {"Zeta", "z"},
                                  {"a\nkestrove-kind", "agent"},
                                  {"\n", "empty key"}},
                  .Files = {{"../escape.txt", "no", ""},
                            {"/etc/passwd", "no", ""},
                            {"", "no", ""},
                            {"docs/../notes.md", "notes", "exec"},
                            {"scripts//run.sh", "#!/bin/sh\n", "exec"}}};
  {
    TargetRoot t(root(), {});
    ASSERT_TRUE(writeCodexSkill(t, s));
  }

  // Keys after the description are in byte order: "Zeta" comes first because upper case sorts
  // before lower case, and "a kestrove-kind" precedes "allowed-tools" because a space sorts before
  // "l".
  EXPECT_EQ(read("skills/code-review/SKILL.md"),
            "---\n"
            "name: \"Code Review\"\n"
            "description: \"Imported Claude Code skill.\"\n"
            "Zeta: \"z\"\n"
            "a kestrove-kind: \"agent\"\n"
            "allowed-tools: \"Read, Grep\"\n"
            "---\n\nbody\n");
  // Comparing the whole tree also catches a file that landed outside the skill directory. The
  // three rejected paths leave no trace although the write reported success, docs/../notes.md
  // creates no docs directory, and the double slash in scripts//run.sh collapses.
  EXPECT_EQ(
      tmp_.list(),
      (Texts{"codex/", "codex/skills/", "codex/skills/code-review/",
             "codex/skills/code-review/SKILL.md", "codex/skills/code-review/notes.md",
             "codex/skills/code-review/scripts/", "codex/skills/code-review/scripts/run.sh"}));
  EXPECT_EQ(read("skills/code-review/notes.md"), "notes");
  // A file marked "exec" keeps its execute bits, whatever its name, so the
  // skill can still run its script.
  EXPECT_EQ(modeOf(at("skills/code-review/scripts/run.sh")) & 0111, 0111u);
  EXPECT_EQ(modeOf(at("skills/code-review/notes.md")) & 0111, 0111u);
  // The mask 0111 picks the execute bits of owner, group and others, so read and write bits play
  // no part. The generated SKILL.md has none of them set.
  EXPECT_EQ(modeOf(at("skills/code-review/SKILL.md")) & 0111, 0u);
}

TEST_F(CodexNative, SkillFrontMatterParsesAsYaml) {
  // Each character here can end or alter a YAML value if it is not escaped: quotes, backslash,
  // colon, hash, tab and line breaks.
  const std::string hostile = "He said \"hi\" \\ back: #not a comment\tand\r\nmore";
  const schema::Skill s{.Name = hostile,
                        .Description = "- [x] {y} *z &a !b | > % @ `q`",
                        .Body = "b",
                        .Frontmatter = {{"allowed-tools", "true"},
                                        {"count", "42"},
                                        {"empty", ""},
                                        {"nothing", "null"},
                                        {"trail", "ends in \\"}}};
  // Characters outside ASCII survive in the front matter but act as separators in the directory
  // name, so "agent-" plus this name becomes agent-n-code-agent.
  const schema::Agent a{.Name = "Ünïcode: \"agent\"", .Model = "o: 1", .Tools = {"A", "B: c"}};
  TargetRoot t(root(), {});
  ASSERT_TRUE(writeCodexSkill(t, s));
  ASSERT_TRUE(writeCodexSkill(t, codexAgentSkill({}, a, {}, {})));

  const nlohmann::json got =
      yamlFrontMatter(tmp_, {at("skills/he-said-hi-back-not-a-comment-and-more/SKILL.md"),
                             at("skills/agent-n-code-agent/SKILL.md")});
  ASSERT_EQ(got.size(), 2u);
  // Here only the newline turns into a space and the carriage return survives as an escape, unlike
  // in memory front matter, where both become spaces.
  EXPECT_EQ(got[0], nlohmann::json({{"name", "He said \"hi\" \\ back: #not a comment\tand\r more"},
                                    {"description", "- [x] {y} *z &a !b | > % @ `q`"},
                                    {"allowed-tools", "true"},
                                    {"count", "42"},
                                    {"empty", ""},
                                    {"nothing", "null"},
                                    {"trail", "ends in \\"}}));
  // A block that failed to parse arrives as null, and looking up a key in a const null value would
  // throw, so the test stops here and prints what it got.
  ASSERT_TRUE(got[1].is_object()) << got;
  EXPECT_EQ(got[1]["name"], "agent-Ünïcode: \"agent\"");
  EXPECT_EQ(got[1]["source-agent"], "Ünïcode: \"agent\"");
  EXPECT_EQ(got[1]["source-model"], "o: 1");
  EXPECT_EQ(got[1]["source-tools"], "A, B: c");
  EXPECT_EQ(got[1]["kestrove-kind"], "agent");
}

TEST_F(CodexNative, MemoryFrontMatterParsesAsYamlForOrdinaryValues) {
  // Memory values are written without quotes, unlike those of skills, so these are texts that YAML
  // reads back unchanged as plain scalars. The line break in the description is folded to a space
  // before writing.
  const schema::List<schema::Memory> memories{
      {.ID = "mem-style",
       .Name = "Style guide",
       .Description = "How I\nlike code",
       .Type = "feedback",
       .Body = "b"},
      {.ID = "mem-home", .Name = "Home town (Lisbon)", .Body = "c"},
  };
  TargetRoot t(root(), {});
  ASSERT_TRUE(writeCodexMemories(t, memories));
  const nlohmann::json got = yamlFrontMatter(
      tmp_, {at("memories/imported-claude/style.md"), at("memories/imported-claude/home.md")});
  // The second memory has no description and so no such key, and its empty type reads back as
  // user.
  EXPECT_EQ(got, nlohmann::json::parse(R"J([
    {"id": "mem-style", "name": "Style guide", "description": "How I like code",
     "type": "feedback", "source": "ostrivel-import"},
    {"id": "mem-home", "name": "Home town (Lisbon)", "type": "user", "source": "ostrivel-import"}
  ])J"));
}

// ---- Agent skills and agent memory ---------------------------------------------------

TEST_F(CodexNative, AgentSkillIsASpecialistPlaybook) {
  schema::Bundle b;
  b.Source.Root = "/u/.claude";
  // m1 and m3 spell the agent differently but belong to the same one, since names match regardless
  // of case and of dash or space. m2 must stay out of the result.
  b.AgentMemories = {
      {.ID = "m1", .Agent = "code-reviewer", .Path = "code-reviewer/expertise.md"},
      {.ID = "m2", .Agent = "other", .Path = "other/x.md"},
      {.ID = "m3", .Agent = "Code Reviewer", .Path = "code-reviewer/log.md"},
  };
  const schema::Agent a{
      .ID = "unused",
      .Name = "Code Reviewer",
      .Description = "Reviews diffs.",
      .Model = "opus",
      .Tools = {"Read", "Grep"},
      .SystemPrompt = "\nCheck /u/.claude/agent-memory/code-reviewer/expertise.md first.\n"};

  const AgentMemoryIndex index(b.AgentMemories);
  const auto mine = index.of(a.Name);
  ASSERT_EQ(mine.size(), 2u);
  // Elements are compared as pointers, so both lookups must return the same objects in list order,
  // not equal copies. The list must not be changed while these pointers are in use.
  EXPECT_EQ(std::vector<const schema::AgentMemory*>(mine.begin(), mine.end()),
            agentMemoriesFor(b.AgentMemories, "code reviewer"));

  TargetRoot t(root(), {});
  ASSERT_TRUE(writeCodexAgentSkill(t, b, a, mine, index.paths()));
  const std::string got = read("skills/agent-code-reviewer/SKILL.md");
  // The prompt names a file below b.Source.Root, and the expected text has that path moved to
  // ~/.codex. The memory section lists just the two files of this agent, in list order.
  const std::string head =
      "---\n"
      "name: \"agent-Code Reviewer\"\n"
      "description: \"Imported Claude Code subagent profile for Code Reviewer. Use when this "
      "specialist role, domain, or workflow is requested. Reviews diffs.\"\n"
      "kestrove-kind: \"agent\"\n"
      "source-agent: \"Code Reviewer\"\n"
      "source-model: \"opus\"\n"
      "source-tools: \"Read, Grep\"\n"
      "---\n\n"
      "# Code Reviewer\n\n"
      "Reviews diffs.\n\n"
      "## Source Claude Code metadata\n\n"
      "- Model: `opus`\n"
      "- Tools: `Read`, `Grep`\n\n"
      "## Operating instructions\n\n"
      "Check ~/.codex/agent-memory/code-reviewer/expertise.md first.\n\n"
      "## Imported agent memory\n\n"
      "Ostrivel copied this agent's Claude memory files to "
      "`~/.codex/agent-memory/code-reviewer/`.\n"
      "Read the relevant files there before using this specialist role, especially `expertise.md` "
      "when present.\n\n"
      "Files:\n"
      "- `~/.codex/agent-memory/code-reviewer/expertise.md`\n"
      "- `~/.codex/agent-memory/code-reviewer/log.md`\n\n"
      "## Scoped learning lifecycle\n\n"
      "When this specialist role is used, follow the Imported Specialist Agent Lifecycle in "
      "`~/.codex/SPECIALIST-AGENT-LIFECYCLE.md`.\n"
      "Before work, load the relevant scoped memory/artifacts for `Code Reviewer`.\n";
  ASSERT_TRUE(got.starts_with(head)) << got;
  const std::string rest = got.substr(head.size());
  // The closing text is checked loosely, by two line ends and two fixed phrases, so its other
  // wording can change without touching this test.
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 2) << rest;
  EXPECT_NE(rest.find("`No scoped memory update needed`"), std::string::npos);
  EXPECT_NE(rest.find("`Scoped memory update proposal`"), std::string::npos);
}

TEST_F(CodexNative, AgentWithoutLettersOrDescription) {
  TargetRoot t(root(), {});
  // A name without letters or digits leaves no slug, so the directory is plain "agent". With no
  // model, tools or memories the metadata and memory sections are left out, while the heading for
  // operating instructions stays even with an empty prompt.
  ASSERT_TRUE(writeCodexAgentSkill(t, {}, schema::Agent{.Name = "!!!"}, {}, {}));
  const std::string got = read("skills/agent/SKILL.md");
  EXPECT_NE(got.find("for !!!. Use when this specialist role, domain, or workflow is requested. "
                     "Imported Claude Code subagent profile.\"\n"
                     "kestrove-kind: \"agent\"\nsource-agent: \"!!!\"\n---\n\n"
                     "# !!!\n\n## Operating instructions\n\n\n\n## Scoped learning lifecycle\n"),
            std::string::npos)
      << got;
}

TEST_F(CodexNative, AgentMemoryFiles) {
  {
    TargetRoot t(root(), {});
    ASSERT_TRUE(
        writeCodexAgentMemory(t, {.Path = "reviewer/run.sh", .Content = "x", .Mode = "exec"}, {}));
    ASSERT_TRUE(writeCodexAgentMemory(t, {.Path = "reviewer//notes.md", .Content = "n"}, {}));
    // A path that climbs out or is absolute is skipped without an error; the listing below shows
    // that neither left a file.
    ASSERT_TRUE(writeCodexAgentMemory(t, {.Path = "../x", .Content = "no"}, {}));
    ASSERT_TRUE(writeCodexAgentMemory(t, {.Path = "/etc/x", .Content = "no"}, {}));
  }
  EXPECT_EQ(modeOf(at("agent-memory/reviewer/run.sh")) & 0111, 0111u);
  EXPECT_EQ(modeOf(at("agent-memory/reviewer/notes.md")) & 0111, 0u);
  EXPECT_EQ(tmp_.list(),
            (Texts{"codex/", "codex/agent-memory/", "codex/agent-memory/reviewer/",
                   "codex/agent-memory/reviewer/notes.md", "codex/agent-memory/reviewer/run.sh"}));
}

// ---- Commands ----------------------------------------------------------------------------

TEST_F(CodexNative, CommandPrompts) {
  struct Case {
    std::string name, body, path, want;
  };
  // The file name is slugged, but the heading keeps the name as given behind a slash, so "../../x"
  // is stored as command-x.md and still shown in full. An empty name yields unnamed in the path.
  const Case cases[] = {
      {"/deploy", "\n Deploy it.\n", "prompts/command-deploy.md", "# //deploy\n\nDeploy it.\n"},
      {"", "", "prompts/command-unnamed.md", "# /\n\n\n"},
      {"../../x", "b", "prompts/command-x.md", "# /../../x\n\nb\n"},
  };
  TargetRoot t(root(), {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tool is set although no expected text mentions it: tools do not reach the prompt file.
    const schema::Command cmd{.Name = c.name, .Body = c.body, .Tools = {"Bash"}};
    EXPECT_EQ(codexCommandPath(cmd), c.path);
    ASSERT_TRUE(writeCodexCommand(t, cmd));
    EXPECT_EQ(read(c.path), c.want);
  }
}

// ---- Dry run ------------------------------------------------------------------------------

TEST_F(CodexNative, DryRunRecordsEachFileInWriteOrder) {
  // Declared before the TargetRoot, which is given a pointer to it, so the list outlives its user.
  std::vector<DryRunEntry> entries;
  TargetRoot t(root(), WriteOptions{.DryRun = true, .DryRunEntries = &entries});
  // Both IDs map to a.md, so the second entry meets a name the first has already claimed, although
  // no file exists on disk.
  ASSERT_TRUE(writeCodexMemories(t, {{.ID = "mem-a", .Body = "a"}, {.ID = "a", .Body = "a2"}}));
  ASSERT_TRUE(writeCodexSkill(t, {.Name = "S", .Files = {{"f.txt", "12345", ""}}}));
  ASSERT_TRUE(writeCodexAgentMemory(t, {.Path = "r/n.md", .Content = "n"}, {}));
  ASSERT_TRUE(writeCodexCommand(t, {.Name = "c"}));

  Texts paths;
  for (const DryRunEntry& e : entries) paths.push_back(e.Path);
  const std::string r = root() + "/";
  // Order follows the calls, and within them the index comes after the memories and SKILL.md
  // before the skill's other files. The index based checks below depend on this order.
  EXPECT_EQ(paths,
            (Texts{r + "memories/imported-claude/a.md", r + "memories/imported-claude/a.md",
                   r + "memories/imported-claude/INDEX.md", r + "skills/s/SKILL.md",
                   r + "skills/s/f.txt", r + "agent-memory/r/n.md", r + "prompts/command-c.md"}));
  // The second file of one name would be kept, as in a real write.
  EXPECT_FALSE(entries[0].Skipped);
  EXPECT_TRUE(entries[1].Skipped);
  // Entry 4 is f.txt, whose content "12345" has five bytes.
  EXPECT_EQ(entries[4].Bytes, 5);
  // Not even the root directory may be created in a dry run.
  EXPECT_FALSE(tmp_.exists("codex"));
}

}  // namespace
}  // namespace ostrivel::writer
