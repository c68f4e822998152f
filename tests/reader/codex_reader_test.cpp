/*
 * Checks what ReadCodex makes of a home directory, first part by part on small hand-written trees,
 * then on homes produced by writer::WriteCodex. Cases call readCodexRoot, which turns a failed
 * read into a test failure, and mostly flatten records into strings joined by " | ", so a mismatch
 * shows the whole record. Warnings belong to the result: a part that cannot be read is expected to
 * leave a warning while the other parts are still read. The round trips need reader and writer to
 * agree on markers, names and escapes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "layout/codex.hpp"
#include "layout/firstrun.hpp"
#include "reader/codex.hpp"
#include "reader/frontmatter.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"
#include "support/unprivileged.hpp"
#include "writer/codex.hpp"
#include "writer/codex_agents_md.hpp"
#include "writer/codex_native.hpp"

namespace ostrivel::reader {
namespace {

using ostrivel::testing::collect;
using ostrivel::testing::TempDir;
using ostrivel::testing::Texts;

// After a failed read the caller goes on with a default bundle, so a case that indexes into a list
// should first assert its size.
schema::Bundle readCodexRoot(const std::string& root) {
  auto got = ReadCodex(root);
  EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message);
  return got ? std::move(*got) : schema::Bundle{};
}

// Empty fields stay visible as a gap between the bars. A memory without a source ends in "| ",
// which is how the cases below tell one from AGENTS.md from one read out of a file under
// memories/.
std::string codexMemoryLine(const schema::Memory& m) {
  return m.ID + " | " + m.Name + " | " + m.Description + " | " + m.Type + " | " + m.Body + " | " +
         m.Source;
}

// The warning prefixes, in order.
Texts warningPrefixes(const schema::Bundle& b) {
  // Cuts after the first ": ". In "memories/: lstat ..." it is found at 9, so 11 characters are
  // kept, giving "memories/: ".
  return collect(b.Warnings, [](const std::string& w) { return w.substr(0, w.find(": ") + 2); });
}

// ---- Frame -------------------------------------------------------------------

TEST(CodexReaderFrame, MissingRootGivesEmptyBundleWithoutWarnings) {
  TempDir tmp;
  const schema::Bundle b = readCodexRoot(tmp / "absent");
  EXPECT_EQ(b.SchemaVersion, "kestrove.v1");
  EXPECT_EQ(b.Source.Tool, "codex");
  EXPECT_EQ(b.Source.Root, tmp / "absent");
  EXPECT_TRUE(b.Source.ReadOnly);
  EXPECT_TRUE(b.Instructions.empty());
  EXPECT_TRUE(b.Memories.empty());
  EXPECT_TRUE(b.Skills.empty());
  // The streamed operand is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(b.Warnings.empty()) << b.Warnings.front();
}

TEST(CodexReaderFrame, RelativeRootIsMadeAbsolute) {
  TempDir tmp;
  tmp.write("home/AGENTS.md", "Be brief.\n");
  // With a null buffer and size 0, getcwd allocates the buffer itself, which is why it is freed
  // below.
  char* old = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir((tmp / "home").c_str()), 0);
  const schema::Bundle dot = readCodexRoot(".");
  const schema::Bundle empty = readCodexRoot("");
  // The working directory belongs to the whole process. It is put back before the results are
  // checked, so a failing check cannot leave later tests in the temporary directory.
  ASSERT_EQ(::chdir(old), 0);
  std::free(old);
  EXPECT_EQ(dot.Source.Root, tmp / "home");
  // An empty root means the working directory, just as "." does.
  EXPECT_EQ(empty.Source.Root, tmp / "home");
  ASSERT_EQ(dot.Instructions.size(), 1U);
  EXPECT_EQ(dot.Instructions[0].Body, "Be brief.\n");
}

// A root that is a plain file makes every step that must look below it fail
// ("not a directory"): the warnings come one per failing step, in step order.
TEST(CodexReaderFrame, WarningsFollowStepOrder) {
  TempDir tmp;
  tmp.write("root", "not a directory");
  const schema::Bundle b = readCodexRoot(tmp / "root");
  // The steps for AGENTS.md, skills and prompts leave no warning on such a root. The order is part
  // of the check, so moving a step in the reader changes this list.
  EXPECT_EQ(warningPrefixes(b), (Texts{"memories/: ", "config.toml mcp_servers: ",
                                       "agent-memory/: ", "kestrove-marketplace/plugins/: "}));
  EXPECT_EQ(b.Warnings.front(),
            "memories/: lstat " + (tmp / "root") + "/memories: not a directory");
}

// ---- AGENTS.md -----------------------------------------------------------------

TEST(CodexReaderAgentsMd, SplitsPersistentContext) {
  struct Case {
    const char* name;
    std::string text;
    std::string instruction;
    Texts memories;  // codexMemoryLine of each
  };
  // Ends in a space because the JSON members follow on the same line, closed by " -->".
  const std::string start = "<!-- kestrove-memory:start ";
  const std::string end = "<!-- kestrove-memory:end -->";
  // Fallbacks the cases pin down: a name comes from the JSON member, then from the "## " heading,
  // then is "Imported memory". Without an id member the id is "mem-" plus the slug of the name, so
  // "Home Town!" gives "mem-home-town". A missing or empty type becomes "user". If the section has
  // no marked blocks, its "## " headings delimit the memories instead.
  const std::vector<Case> cases = {
      {"no section", "# Rules\n\nUse tabs.\n", "# Rules\n\nUse tabs.\n", {}},
      {"section on the first line is not split",
       "# Persistent context\n## A\nx\n",
       "# Persistent context\n## A\nx\n",
       {}},
      {"trailing line breaks of the instruction go, other white space stays",
       "Use tabs.  \r\n\n\n# Persistent context (from ostrivel import)\n\n## Tabs\nbody\n",
       "Use tabs.  ",
       {"mem-tabs | Tabs |  | user | body | "}},
      {"writer block: members win, heading and description stay out of the body",
       "\n# Persistent context (from ostrivel import)\n\n" + start +
           R"({"description":"Prefers \u003ctabs\u003e","id":"mem-t","name":"Tabs","type":"feedback"})" +
           " -->\n## Tabs\n_Prefers <tabs>_\n\nThe user wants tabs.\n\nAlways.\n" + end + "\n\n",
       "",
       {"mem-t | Tabs | Prefers <tabs> | feedback | The user wants tabs.\n\nAlways. | "}},
      {"block without members takes heading and description; id from the name slug",
       "x\n# Persistent context\n" + start + "not json -->\n## Home Town!\n_Where_\nLisbon\n" + end,
       "x",
       {"mem-home-town | Home Town! | Where | user | Lisbon | "}},
      {"a named block without a description member keeps an underscored first line",
       "x\n# Persistent context\n" + start + R"({"id":"mem-n","name":"N"})" +
           " -->\n## N\n_Emphasis_\nrest\n" + end,
       "x",
       {"mem-n | N |  | user | _Emphasis_\nrest | "}},
      {"description must follow the heading directly",
       "x\n# Persistent context\n" + start + "{} -->\n## H\n\n_not a description_\n" + end,
       "x",
       {"mem-h | H |  | user | _not a description_ | "}},
      {"block without heading or name",
       "x\n# Persistent context\n" + start + R"({"type":""})" + " -->\njust text\n" + end,
       "x",
       {"mem-imported-memory | Imported memory |  | user | just text | "}},
      {"a block without end marker is dropped and the next one kept",
       "x\n# Persistent context\n" + start + R"({"id":"a"})" + " -->\n## A\none\n" + start +
           R"({"id":"b"})" + " -->\n## B\ntwo\n" + end + "\n" + start + R"({"id":"c"})" +
           " -->\n## C\nthree\n",
       "x",
       {"b | B |  | user | two | "}},
      {"a start marker without \" -->\" drops the rest",
       "x\n# Persistent context\n" + start + R"({"id":"a"})" + " -->\n## A\none\n" + end + "\n" +
           start + "{\"id\":\"b\"}\n## B\n" + end,
       "x",
       {"a | A |  | user | one | "}},
      {"heading scan: lines before the first heading are dropped, later headings belong to it",
       "x\n# Persistent context\nintro\n## Tabs\n\n_Prefers tabs_\nUse tabs.\n# Other\n## "
       "Second\nplain\n_not a description_\n",
       "x",
       {"mem-tabs | Tabs | Prefers tabs | user | Use tabs.\n# Other | ",
        "mem-second | Second |  | user | plain\n_not a description_ | "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PersistentContext got = splitPersistentContext(c.text);
    EXPECT_EQ(got.instruction, c.instruction);
    // Source is empty in all expected lines, since the function sees the text and not a path.
    EXPECT_EQ(collect(got.memories, codexMemoryLine), c.memories);
  }
}

TEST(CodexReaderAgentsMd, InstructionThenMemories) {
  TempDir tmp;
  tmp.write("empty/AGENTS.md", "");
  // An empty file gives no instruction at all, whereas the file below, which holds nothing but the
  // memory section, still gives one with an empty body.
  EXPECT_TRUE(readCodexRoot(tmp / "empty").Instructions.empty());

  // The leading line break matters: a section heading on the very first line is not split off.
  tmp.write("only/AGENTS.md",
            "\n# Persistent context (from ostrivel import)\n\n## Tabs\nUse tabs.\n");
  const schema::Bundle b = readCodexRoot(tmp / "only");
  ASSERT_EQ(b.Instructions.size(), 1U);
  const schema::Instruction& in = b.Instructions[0];
  EXPECT_EQ(in.ID, "codex-agents-md");
  EXPECT_EQ(in.Scope, "global");
  EXPECT_EQ(in.Title, "AGENTS.md");
  EXPECT_EQ(in.Source, "AGENTS.md");
  EXPECT_EQ(in.Body, "");
  EXPECT_EQ(collect(b.Memories, codexMemoryLine),
            (Texts{"mem-tabs | Tabs |  | user | Use tabs. | "}));
  EXPECT_TRUE(b.Warnings.empty());
}

// ---- Native memories -------------------------------------------------------------

TEST(CodexReaderNativeMemories, AgentsMdCopyWinsAndFirstNativeWins) {
  TempDir tmp;
  // README.md and INDEX.md are passed over by name and notes.txt by its extension. The two dup.md
  // files share an id, so one of them has to give way, as does the native copy of mem-tabs.
  tmp.writeAll({
      {"AGENTS.md",
       "\n# Persistent context\n<!-- kestrove-memory:start "
       "{\"id\":\"mem-tabs\",\"name\":\"Tabs\"} -->\n## Tabs\nFrom AGENTS.md\n"
       "<!-- kestrove-memory:end -->\n"},
      {"memories/imported-claude/tabs.md",
       "---\nid: mem-tabs\nname: Tabs\n---\nFrom the native file\n"},
      {"memories/imported-claude/INDEX.md", "---\nid: index\n---\nindex\n"},
      {"memories/a/README.md", "readme"},
      {"memories/a/dup.md", "---\nid: mem-dup\nname: First\n---\none\n"},
      {"memories/b/dup.md", "---\nid: mem-dup\nname: Second\n---\ntwo\n"},
      {"memories/notes.txt", "not markdown"},
      {"memories/Plain Note.md", "\n  Just a note.  \n\n"},
      {"memories/full.md",
       "---\nname: \"Coffee\"\ndescription: Morning drink\ntype: feedback\n---\n\nBlack.\n"},
  });
  const schema::Bundle b = readCodexRoot(tmp.path());
  // Memories from AGENTS.md come first, then the native ones in path order, where the capital of
  // "Plain Note.md" sorts before the lower-case names. Without an id the slug of the name is used,
  // and without a name the file name: full.md becomes "mem-coffee", Plain Note.md
  // "mem-plain-note".
  EXPECT_EQ(collect(b.Memories, codexMemoryLine),
            (Texts{"mem-tabs | Tabs |  | user | From AGENTS.md | ",
                   "mem-plain-note | Plain Note |  | user | Just a note. | memories/Plain Note.md",
                   "mem-dup | First |  | user | one | memories/a/dup.md",
                   "mem-coffee | Coffee | Morning drink | feedback | Black. | memories/full.md"}));
  EXPECT_TRUE(b.Warnings.empty());
}

// ---- Skills ------------------------------------------------------------------------

TEST(CodexReaderSkills, SkillsAndAgentSkills) {
  TempDir tmp;
  // The kestrove-kind field makes an entry an agent; the "agent-" prefix alone does not. An
  // agent's name is source-agent when present, otherwise the skill name without that prefix, so
  // "agent-Helper Bot" gives "Helper Bot" and the id "agent-helper-bot".
  tmp.writeAll({
      {"skills/review/SKILL.md",
       "---\nname: Code Review\ndescription: Reviews diffs\nallowed-tools: Read\n---\n\nReview.\n"},
      {"skills/review/scripts/run.sh", "#!/bin/sh\n"},
      {"skills/review/.hidden/x", "h"},
      {"skills/plain/SKILL.md", "No front matter.\n"},
      // A skill of the user's own named so: without the mark it is a skill.
      {"skills/agent-x/SKILL.md", "---\nname: agent-x\n---\nPrompt X\n"},
      {"skills/helper/SKILL.md",
       "---\nname: agent-Helper Bot\nkestrove-kind: agent\ndescription: Helps\n"
       "source-model: opus\nsource-tools: Read, Grep,,  Bash \n---\nHelp.\n"},
      {"skills/sourced/SKILL.md",
       "---\nname: agent-ignored\nkestrove-kind: agent\nsource-agent: Real Name\n---\n"},
      {"skills/.system/SKILL.md", "---\nname: system\n---\n"},
      {"skills/nofile/README.md", "no skill here"},
      {"skills/loose.md", "a file, not a directory"},
      {"outside/SKILL.md", "---\nname: linked\n---\n"},
  });
  tmp.symlink(tmp / "outside", "skills/linked");
  const schema::Bundle b = readCodexRoot(tmp.path());

  // In the order of the directory names, which the indexes below depend on. The hidden .system
  // directory, the directory without a SKILL.md and the loose file are absent and, as the last
  // check shows, cause no warning.
  ASSERT_EQ(collect(b.Skills, [](const schema::Skill& s) { return s.ID + " | " + s.Name; }),
            (Texts{"skill-agent-x | agent-x", "skill-plain | plain", "skill-review | Code Review"}));
  const schema::Skill& review = b.Skills[2];
  EXPECT_EQ(review.Description, "Reviews diffs");
  // The body starts right after the closing "---" line, so the blank line that follows it is kept.
  EXPECT_EQ(review.Body, "\nReview.\n");
  // The description's text is in Description; the map holds the special description() value under
  // that key instead of the text.
  EXPECT_EQ(review.Frontmatter,
            (schema::FrontmatterMap{{"allowed-tools", "Read"},
                                    {"description", schema::FrontmatterValue::description()},
                                    {"name", "Code Review"}}));
  // SKILL.md itself is not among the files. Inside a skill hidden entries are kept, although a
  // hidden directory directly under skills/ is ignored.
  EXPECT_EQ(
      collect(review.Files, [](const schema::SkillFile& f) { return f.Path + "=" + f.Content; }),
      (Texts{".hidden/x=h", "scripts/run.sh=#!/bin/sh\n"}));
  EXPECT_EQ(b.Skills[1].Body, "No front matter.\n");

  // Brackets around the tools would expose an empty or untrimmed one: "Read, Grep,,  Bash " must
  // give exactly three.
  const auto agentLine = [](const schema::Agent& a) {
    std::string tools;
    for (const std::string& t : a.Tools) tools += "[" + t + "]";
    return a.ID + " | " + a.Name + " | " + a.Description + " | " + a.Model + " | " + tools + " | " +
           a.SystemPrompt;
  };
  EXPECT_EQ(collect(b.Agents, agentLine),
            (Texts{"agent-helper-bot | Helper Bot | Helps | opus | [Read][Grep][Bash] | Help.\n",
                   "agent-real-name | Real Name |  |  |  | "}));
  // The linked directory is not taken as a skill; the skill it holds is named.
  EXPECT_EQ(b.Warnings, (Texts{"skipped " + (tmp / "skills/linked") + ": not a regular file"}));
}

TEST(CodexReaderSkills, UnreadableSkillFileWarnsAndTheRestIsRead) {
  TempDir tmp;
  tmp.write("home/skills/a/SKILL.md", "---\nname: a\n---\n");
  // Mode 0000 makes opening fail. The directory named SKILL.md below fails differently: it can be
  // opened, and the error comes from the read.
  tmp.write("home/skills/b/SKILL.md", "secret", 0000);
  tmp.mkdir("home/skills/c/SKILL.md");
  tmp.write("home/skills/d/SKILL.md", "---\nname: d\n---\n");
  tmp.write("home/memories/locked.md", "x", 0000);
  const std::string home = tmp / "home";
  // Root would read the mode 0000 files regardless, so the read runs without privileges. All that
  // matters is folded into the one string the callback returns.
  const std::string got = ostrivel::testing::runUnprivileged(tmp.path(), [&] {
    const schema::Bundle b = readCodexRoot(home);
    std::string out;
    for (const schema::Skill& s : b.Skills) out += s.ID + "\n";
    out += "memories " + std::to_string(b.Memories.size()) + "\n";
    for (const std::string& w : b.Warnings) out += w + "\n";
    return out;
  });
  // The skills on either side of the failing ones survive. The memory warning precedes the skill
  // warnings because the memories are read first.
  EXPECT_EQ(got, "skill-a\nskill-d\nmemories 0\nskipped " + home +
                     "/memories/locked.md: permission denied\n"
                     "skills/b: open " +
                     home +
                     "/skills/b/SKILL.md: permission denied\n"
                     "skills/c: read " +
                     home + "/skills/c/SKILL.md: is a directory\n");
}

// The writer puts every SKILL.md value in double quotes with YAML escapes;
// the reader resolves them, so control characters, quotes and backslashes
// come back as they were.
TEST(CodexReaderSkills, DecodesEscapesOfQuotedValues) {
  struct Case {
    std::string inner;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"(a\tb\rc)", "a\tb\rc"},
      {R"(\u0009\u000D\u007F\u0085\uFFFF)", "\t\r\x7f\xc2\x85\xef\xbf\xbf"},
      {R"(say \"hi\")", "say \"hi\""},
      {R"(C:\\u0041)", "C:\\u0041"},  // an escaped backslash, not an escape
      {R"(\x41\U0001F600\/\ )", "A\xf0\x9f\x98\x80/ "},
      {R"(\uD800 \U00110000)", "\xef\xbf\xbd \xef\xbf\xbd"},
      {R"(\q \u12 \uZZZZ end\)", R"(\q \u12 \uZZZZ end\)"},  // kept as written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner);
    EXPECT_EQ(decodeYamlDoubleQuoted(c.inner), c.want);
  }

  TempDir tmp;
  // A value ending in a quote, one with a backslash before a letter and one with single quotes
  // would each come back changed if writing and reading disagreed about escapes.
  const schema::FrontmatterMap fields = {
      {"argument-hint", "say \"hi\" to C:\\temp"},
      {"note", "ends with a quote\""},
      {"plain", "'single' stays"},
  };
  tmp.write("skills/s/SKILL.md",
            writer::codexSkillMarkdown("Tab\there", "line\rfeed\x01", fields, "Body.\n"));
  tmp.write("skills/h/SKILL.md",
            "---\nname: C:\\new\\u0041\ndescription: \"no escapes\"\n---\n");  // written by hand
  const schema::Bundle b = readCodexRoot(tmp.path());
  ASSERT_EQ(b.Skills.size(), 2U);
  EXPECT_EQ(b.Skills[0].Name, "C:\\new\\u0041");
  EXPECT_EQ(b.Skills[0].Description, "no escapes");
  const schema::Skill& s = b.Skills[1];
  EXPECT_EQ(s.Name, "Tab\there");
  EXPECT_EQ(s.Description, "line\rfeed\x01");
  for (const auto& [key, value] : fields) EXPECT_EQ(s.Frontmatter.at(key), value) << key;
}

// ---- Prompts -------------------------------------------------------------------------

TEST(CodexReaderPrompts, ClassifiesByFileName) {
  TempDir tmp;
  // The prefix of the file name picks the kind, and a file without a known prefix becomes an
  // instruction. Commands have a second rule: a "# /" title marks the prefix as the writer's and
  // it is dropped, so command-deploy gives "deploy", while command-bare has no such title and
  // keeps its full name.
  tmp.writeAll({
      {"prompts/command-deploy.md", "# /deploy\n\nDeploy to staging.\n"},
      {"prompts/command-x.md", "# /\n_Dropped description_\nRun x.\n"},
      {"prompts/command-bare.md", "Just do it.\n"},
      {"prompts/skill-x.md", "\n# Skill X\n_Does x_\n\nX body.\n"},
      {"prompts/agent-y.md", "# Agent Y\n# Second heading\nY prompt.\n"},
      {"prompts/notes.md", "_not a description without a title_\nNotes.\n"},
      {"prompts/skill-.md", "Empty name.\n"},
      {"prompts/upper.MD", "ignored"},
      {"prompts/other.txt", "ignored"},
  });
  tmp.write("prompts/0-kestrove-init.md", layout::InitRule(layout::kCodexTool));
  // A directory whose name ends in .md must be passed over without becoming a prompt.
  tmp.mkdir("prompts/dir.md");
  const schema::Bundle b = readCodexRoot(tmp.path());

  EXPECT_EQ(
      collect(b.Commands,
              [](const schema::Command& c) { return c.ID + " | " + c.Name + " | " + c.Body; }),
      (Texts{"cmd-command-bare | command-bare | Just do it.",
             "cmd-deploy | deploy | Deploy to staging.", "cmd-x | x | Run x."}));
  // The id is "skill-" plus the whole file name without its extension, prefix included. That is
  // why skill-.md, whose name comes out empty, still has the id "skill-skill-".
  EXPECT_EQ(
      collect(b.Skills,
              [](const schema::Skill& s) {
                return s.ID + " | " + s.Name + " | " + s.Description + " | " + s.Body;
              }),
      (Texts{"skill-skill- |  |  | Empty name.", "skill-skill-x | Skill X | Does x | X body."}));
  // Just the first heading is taken as the name; the second stays in the prompt text.
  EXPECT_EQ(collect(b.Agents,
                    [](const schema::Agent& a) {
                      return a.ID + " | " + a.Name + " | " + a.SystemPrompt;
                    }),
            (Texts{"agent-agent-y | Agent Y | # Second heading\nY prompt."}));
  EXPECT_EQ(collect(b.Instructions,
                    [](const schema::Instruction& i) {
                      return i.ID + " | " + i.Scope + " | " + i.Title + " | " + i.Source;
                    }),
            (Texts{"codex-prompt-notes | project | notes | notes.md"}))
      << "the unchanged first-run prompt is the writer's, not the user's";
  ASSERT_EQ(b.Instructions.size(), 1u);
  // An underscored line counts as a description only below a title, so here it remains in the
  // body.
  EXPECT_EQ(b.Instructions[0].Body, "_not a description without a title_\nNotes.");
}

// ---- Agent memory ----------------------------------------------------------------------

TEST(CodexReaderAgentMemory, PathsAgentsAndModes) {
  TempDir tmp;
  // Hidden files are skipped at any depth tried here, but a hidden directory is entered:
  // .hidden/kept.md is expected below.
  tmp.write("agent-memory/.DS_Store", "x");
  tmp.write("agent-memory/notes.md", "top");
  tmp.write("agent-memory/reviewer/expertise.md", "auth");
  tmp.write("agent-memory/reviewer/.scratch.md", "hidden");
  tmp.write("agent-memory/reviewer/run.sh", "#!/bin/sh\n", 0755);
  tmp.write("agent-memory/x.md/y.md", "odd");
  tmp.write("agent-memory/.hidden/kept.md", "kept");
  tmp.symlink("expertise.md", "agent-memory/reviewer/linked.md");
  const schema::Bundle b = readCodexRoot(tmp.path());
  // The agent is the first directory of the path. It stays empty for a file at the top, and also
  // for x.md/y.md, whose directory is named like a Markdown file. The id is "agentmem-" plus the
  // slug of the path, so "reviewer/run.sh" gives "agentmem-reviewer-run-sh".
  EXPECT_EQ(collect(b.AgentMemories,
                    [](const schema::AgentMemory& m) {
                      return m.ID + " | " + m.Agent + " | " + m.Path + " | " + m.Content + " | " +
                             m.Mode + " | " + m.Source;
                    }),
            (Texts{
                "agentmem-hidden-kept-md | .hidden | .hidden/kept.md | kept |  | "
                "agent-memory/.hidden/kept.md",
                "agentmem-notes-md |  | notes.md | top |  | agent-memory/notes.md",
                "agentmem-reviewer-expertise-md | reviewer | reviewer/expertise.md | auth |  | "
                "agent-memory/reviewer/expertise.md",
                // A link's own bits are all set; the mark comes from its target.
                "agentmem-reviewer-linked-md | reviewer | reviewer/linked.md | auth |  | "
                "agent-memory/reviewer/linked.md",
                "agentmem-reviewer-run-sh | reviewer | reviewer/run.sh | #!/bin/sh\n | exec | "
                "agent-memory/reviewer/run.sh",
                "agentmem-x-md-y-md |  | x.md/y.md | odd |  | agent-memory/x.md/y.md",
            }));
}

// ---- Round trip ------------------------------------------------------------------------

schema::Bundle sourceBundle() {
  schema::Bundle b = schema::newBundle("claude-code", "/src/.claude");
  b.Identity.Mission = "Ship careful, tested changes.";
  b.Identity.Voice = "Terse and direct.";
  b.Identity.Principles = {"Be kind", "Ship small"};
  b.User.Voice = "Plain English.";
  b.Instructions.push_back({.ID = "claude-md-global",
                            .Scope = "global",
                            .Title = "CLAUDE.md (global)",
                            .Body = "Use tabs <not> spaces & more.",
                            .Source = "CLAUDE.md"});
  // Project scope: this instruction must not show up in the written home's AGENTS.md, and the
  // round trip expects a single instruction back.
  b.Instructions.push_back({.ID = "p", .Scope = "project", .Title = "P", .Body = "Never carried."});
  // The "## " line in the body must come back as body text. Taken for a heading, it would start
  // another memory.
  b.Memories.push_back({.ID = "mem-tabs",
                        .Name = "Tabs",
                        .Description = "Prefers <tabs>",
                        .Type = "feedback",
                        .Body = "The user wants tabs.\n\n## Not a heading of the block"});
  // No description, and a body whose first line looks like a description line.
  b.Memories.push_back(
      {.ID = "mem-home", .Name = "Home town", .Type = "user", .Body = "_Lisbon_\nsince 2020"});
  // The id does not match the slug of the name, so it is expected to change on the way: the reader
  // derives "skill-code-review-v2" from "Code Review (v2)".
  b.Skills.push_back({.ID = "skill-review",
                      .Name = "Code Review (v2)",
                      .Description = "Reviews\tdiffs",
                      .Body = "Review the diff.",
                      .Frontmatter = {{"allowed-tools", "Read, Grep"}},
                      .Files = {{"scripts/run.sh", "#!/bin/sh\necho run\n", ""}}});
  b.Agents.push_back({.ID = "agent-reviewer",
                      .Name = "reviewer",
                      .Description = "Reviews code",
                      .Model = "opus",
                      .Tools = {"Read", "Grep"},
                      .SystemPrompt = "You review code."});
  // Path starts with the agent's name, because the reader takes the agent from the first
  // directory.
  b.AgentMemories.push_back({.ID = "am1",
                             .Agent = "reviewer",
                             .Path = "reviewer/notes.md",
                             .Content = "Checked auth.\n"});
  b.AgentMemories.push_back({.ID = "am2",
                             .Agent = "reviewer",
                             .Path = "reviewer/run.sh",
                             .Content = "#!/bin/sh\n",
                             .Mode = "exec"});
  b.Commands.push_back({.ID = "cmd-deploy", .Name = "deploy", .Body = "Deploy to staging."});
  b.MCPServers.push_back({.ID = "mcp-fs", .Name = "fs", .Command = "npx", .Args = {"-y", "x"}});
  return b;
}

TEST(CodexReaderRoundTrip, WrittenHomeReadsBack) {
  TempDir tmp;
  const schema::Bundle src = sourceBundle();
  ASSERT_TRUE(writer::WriteCodex(src, tmp / "codex"));
  const schema::Bundle b = readCodexRoot(tmp / "codex");
  EXPECT_TRUE(b.Warnings.empty()) << b.Warnings.front();

  // Identity, global instructions and the user voice travel in AGENTS.md.
  // The identity sections carry an identity found nowhere else and stay; the
  // writer's own heading and lifecycle paragraph do not come back.
  ASSERT_GE(b.Instructions.size(), 1U);
  const schema::Instruction& agents = b.Instructions[0];
  EXPECT_EQ(agents.ID, "codex-agents-md");
  EXPECT_EQ(agents.Scope, "global");
  // The user's voice and the identity sections appear in this body and are also parsed into their
  // own fields, checked next. The memories are split off and the project instruction is missing.
  EXPECT_EQ(agents.Body,
            "# Mission\n\nShip careful, tested changes.\n\n# How I Operate\n\nTerse and "
            "direct.\n\n# Principles\n\n- Be kind\n- Ship small\n\nUse tabs <not> spaces & "
            "more.\n\n# User voice\n\nPlain English.");
  EXPECT_EQ(b.Identity.Mission, src.Identity.Mission);
  EXPECT_EQ(b.Identity.Voice, src.Identity.Voice);
  EXPECT_EQ(b.Identity.Principles, src.Identity.Principles);
  EXPECT_EQ(b.User.Voice, src.User.Voice);
  // The first-run prompt the writer left is its own, not an instruction.
  EXPECT_EQ(
      collect(b.Instructions, [](const schema::Instruction& i) { return i.ID + " " + i.Scope; }),
      (Texts{"codex-agents-md global"}));

  // Each memory once, from AGENTS.md, although the native mirrors exist too.
  ASSERT_TRUE(tmp.exists("codex/memories/imported-claude/tabs.md"));
  // The empty last field shows that the AGENTS.md copies were taken; a native copy would name its
  // file there.
  EXPECT_EQ(collect(b.Memories, codexMemoryLine),
            (Texts{"mem-tabs | Tabs | Prefers <tabs> | feedback | The user wants tabs.\n\n## Not a "
                   "heading of the block | ",
                   "mem-home | Home town |  | user | _Lisbon_\nsince 2020 | "}));

  // The agent is written as a skill too, so a size of 1 also shows that it was recognised and kept
  // out of this list.
  ASSERT_EQ(b.Skills.size(), 1U);
  const schema::Skill& skill = b.Skills[0];
  EXPECT_EQ(skill.ID, "skill-code-review-v2");
  EXPECT_EQ(skill.Name, "Code Review (v2)");
  EXPECT_EQ(skill.Description, "Reviews\tdiffs");
  // Compared without surrounding white space, since the reader keeps blank lines around a skill's
  // body.
  EXPECT_EQ(base::trimSpace(skill.Body), "Review the diff.");
  EXPECT_EQ(skill.Frontmatter.at("allowed-tools"), "Read, Grep");
  ASSERT_EQ(skill.Files.size(), 1U);
  EXPECT_EQ(skill.Files[0].Path, "scripts/run.sh");
  EXPECT_EQ(skill.Files[0].Content, "#!/bin/sh\necho run\n");

  ASSERT_EQ(b.Agents.size(), 1U);
  const schema::Agent& agent = b.Agents[0];
  EXPECT_EQ(agent.ID, "agent-reviewer");
  EXPECT_EQ(agent.Name, "reviewer");
  EXPECT_EQ(agent.Model, "opus");
  EXPECT_EQ(agent.Tools, (Texts{"Read", "Grep"}));
  EXPECT_EQ(agent.Description, "Reviews code") << "the agent skill's frame is the writer's";
  EXPECT_EQ(agent.SystemPrompt, "You review code.");

  EXPECT_EQ(
      collect(b.Commands,
              [](const schema::Command& c) { return c.ID + " | " + c.Name + " | " + c.Body; }),
      (Texts{"cmd-deploy | deploy | Deploy to staging."}));

  // IDs are left out because the reader builds them from the path, so "am1" and "am2" do not
  // survive. Mode is included, as the executable mark has to pass through the file system.
  EXPECT_EQ(collect(b.AgentMemories,
                    [](const schema::AgentMemory& m) {
                      return m.Agent + " | " + m.Path + " | " + m.Content + " | " + m.Mode;
                    }),
            (Texts{"reviewer | reviewer/notes.md | Checked auth.\n | ",
                   "reviewer | reviewer/run.sh | #!/bin/sh\n | exec"}));

  EXPECT_EQ(collect(b.MCPServers, [](const schema::MCPServer& s) { return s.Name; }),
            (Texts{"fs"}));
}

// Writing what was read and reading it again changes nothing that travels:
// IDs do not grow and no memory is doubled.
TEST(CodexReaderRoundTrip, SecondRoundTripIsStable) {
  TempDir tmp;
  ASSERT_TRUE(writer::WriteCodex(sourceBundle(), tmp / "one"));
  // The first read is the baseline rather than sourceBundle, since some ids settle to their
  // derived form on the first pass, such as "skill-review" becoming "skill-code-review-v2". From
  // then on they must stay put.
  const schema::Bundle first = readCodexRoot(tmp / "one");
  ASSERT_TRUE(writer::WriteCodex(first, tmp / "two"));
  const schema::Bundle second = readCodexRoot(tmp / "two");
  EXPECT_TRUE(second.Warnings.empty());
  // Compares whole lines, so bodies, types and order are covered, and a memory taken from both
  // AGENTS.md and its native copy would make the lists differ.
  EXPECT_EQ(collect(second.Memories, codexMemoryLine), collect(first.Memories, codexMemoryLine));
  EXPECT_EQ(collect(second.Skills, [](const schema::Skill& s) { return s.ID + " " + s.Name; }),
            collect(first.Skills, [](const schema::Skill& s) { return s.ID + " " + s.Name; }));
  EXPECT_EQ(collect(second.Agents,
                    [](const schema::Agent& a) { return a.ID + " " + a.Name + " " + a.Model; }),
            collect(first.Agents,
                    [](const schema::Agent& a) { return a.ID + " " + a.Name + " " + a.Model; }));
  EXPECT_EQ(collect(second.Commands, [](const schema::Command& c) { return c.ID + " " + c.Body; }),
            collect(first.Commands, [](const schema::Command& c) { return c.ID + " " + c.Body; }));
  // Principles are written as a list and parsed back, so an item that gained or lost a marker on
  // the second pass would show here.
  EXPECT_EQ(second.Identity.Principles, first.Identity.Principles);
}

}  // namespace
}  // namespace ostrivel::reader
