// The front matter of the Claude Code files the writer makes (SKILL.md,
// agents, memories) is valid YAML that PyYAML reads to the very texts the
// Claude Code reader reads back, whatever the values hold.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "reader/claude_code.hpp"
#include "reader/codex.hpp"
#include "reader/frontmatter.hpp"
#include "support/python.hpp"
#include "support/tempdir.hpp"
#include "writer/claude_code.hpp"
#include "writer/codex.hpp"
#include "writer/openclaw.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {
namespace {

using ostrivel::testing::TempDir;
using LoadedFields = std::map<std::string, std::string>;

// Every *.md below the given roots that opens with "---\n", by its path: its
// front matter (which must be UTF-8) as PyYAML loads it, every value as {"str": ...} or, when it is
// not a string, {"type": ...}; {"error": ...} when it does not load.
const char* const kLoadFrontmatter = R"(import json, os, sys, yaml
out = {}
for root in sys.argv[1:]:
    for d, _, names in os.walk(root):
        for n in sorted(names):
            if not n.endswith(".md"):
                continue
            p = os.path.join(d, n)
            text = open(p, "rb").read()
            if not text.startswith(b"---\n") or b"\n---\n" not in text[3:]:
                continue
            try:
                loaded = yaml.safe_load(text[4:text.index(b"\n---\n", 3)].decode("utf-8"))
            except (UnicodeDecodeError, yaml.YAMLError) as e:
                out[p] = {"error": str(e)}
                continue
            if not isinstance(loaded, dict):
                out[p] = {"error": "not a mapping: " + repr(loaded)}
                continue
            out[p] = {str(k): {"str": v} if isinstance(v, str) else {"type": type(v).__name__}
                      for k, v in loaded.items()}
print(json.dumps(out))
)";

// The PyYAML view of every front matter below `roots`, as path -> fields;
// a block PyYAML refuses, or a value it reads as no string, fails the test.
std::map<std::string, LoadedFields> loadWithPyYaml(const TempDir& tmp,
                                                   const std::vector<std::string>& roots) {
  const nlohmann::json got = ostrivel::testing::runPythonJson(tmp, kLoadFrontmatter, roots);
  std::map<std::string, LoadedFields> out;
  if (!got.is_object()) return out;
  for (const auto& [path, fields] : got.items()) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(fields.contains("error")) << fields.dump();
    for (const auto& [key, value] : fields.items()) {
      if (key == "error") continue;
      EXPECT_TRUE(value.contains("str")) << key << ": " << value.dump();
      if (value.contains("str")) out[path][key] = value["str"].get<std::string>();
    }
  }
  return out;
}

// What the reader sees in the same file.
LoadedFields readerFields(const TempDir& tmp, const std::string& path) {
  return reader::splitYamlFrontmatter(tmp.read(path.substr(tmp.path().size() + 1))).fields;
}

// A value as a front-matter line carries it: on one line, invalid bytes as
// U+FFFD.
std::string asWritten(std::string_view value) {
  const std::string line = singleLine(value);
  std::string out;
  for (std::size_t pos = 0; pos < line.size();) {
    const base::Rune r = base::decodeRune(line, pos);
    base::appendUtf8(out, r.cp);
    pos += r.len;
  }
  return out;
}

TEST(ClaudeFrontmatter, BareWhereYamlReadsTheSameTextElseQuoted) {
  for (const char* bare :
       {"Reviews code", "Read, Grep", "claude-sonnet-4", "Über café 日本", "a:b", "C:\\dir", "it's",
        "say \"hi\" now", "0-kestrove-init", "yes sir", "1.2.3", "v2"}) {
    EXPECT_EQ(yamlFrontmatterValue(bare), bare);
  }
  for (const char* quoted :
       {"",     "a: b", "#x",        "a #b",  "- x",  "[x]",        "{x}",
        "&x",   "*x",   "!x",        "%x",    "@x",   "`x`",        "|x",
        ">x",   "?x",   ",x",        "'x",    "x'",   "\"x",        "x\"",
        "x:",   "yes",  "No",        "OFF",   "y",    "null",       "~",
        "123",  "-1",   "+1",        "1_000", "1.5",  ".5",         "1e3",
        "0x1F", "0o17", "190:20:30", ".inf",  ".NaN", "2024-01-02", "2024-01-02 10:00:00",
        "<<",   "=",    " x",        "x ",    "a\tb", "a\u2028b",   "a\xffz"}) {
    EXPECT_EQ(yamlFrontmatterValue(quoted), yamlScalar(quoted)) << quoted;
  }
}

// Each hostile value in every place the writer puts a front-matter value:
// PyYAML loads each block, its texts are the reader's, and both are the
// value as written.
TEST(ClaudeFrontmatter, HostileValuesReadBackAsWrittenInPyYamlAndTheReader) {
  const std::vector<std::string> values = {
      "from git-tools: plugin agent",
      "a: b",
      "\"leading quote",
      "'single' quoted'",
      "ends with a quote\"",
      "#hash",
      "text #comment",
      "- list item",
      "[file]",
      "{a: 1}",
      "&anchor",
      "*alias",
      "!tag",
      "%directive",
      "@handle",
      "`code`",
      "yes",
      "Off",
      "null",
      "~",
      "123",
      "1.5",
      "0x1F",
      "2024-01-02",
      "<<",
      "ends with colon:",
      "",
      "trailing space   ",
      "line\nbreak\r\nand more",
      "tab\there",
      "a\u2028separator",
      "bad \xff\xc3 bytes",
      "Über café 日本 — ok",
      "C:\\new\\u0041 \\\"x\\\"",
  };
  TempDir tmp;
  std::vector<std::string> roots;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string& v = values[i];
    schema::Bundle b = schema::newBundle("claude-code", "/src/.claude");
    b.Skills.push_back({.ID = "skill-x",
                        .Name = v,
                        .Description = v,
                        .Body = "Body.",
                        .Frontmatter = {{"argument-hint", v}}});
    b.Agents.push_back({.ID = "agent-x",
                        .Name = "agent",
                        .Description = v,
                        .Model = v,
                        .Tools = {v},
                        .SystemPrompt = "Prompt."});
    b.Memories.push_back(
        {.ID = "mem-x", .Name = v, .Description = v, .Type = "feedback", .Body = "Body."});
    roots.push_back(tmp / ("case" + std::to_string(i)));
    ASSERT_TRUE(WriteClaudeCode(b, roots.back()));
  }

  const std::map<std::string, LoadedFields> yaml = loadWithPyYaml(tmp, roots);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string want = asWritten(values[i]);
    SCOPED_TRACE(::testing::PrintToString(values[i]));
    const std::string root = roots[i];
    const std::string skillMd = root + "/skills/" + safeSlug(values[i]) + "/SKILL.md";
    const std::string agentMd = root + "/agents/agent.md";
    const std::string memoryMd =
        root + "/projects/-/memory/feedback_" + safeSlug(values[i]) + ".md";
    // key -> the value written, per file; an empty description is not written.
    const std::map<std::string, LoadedFields> expected = {
        {skillMd,
         want.empty()
             ? LoadedFields{{"name", ""}, {"argument-hint", ""}}
             : LoadedFields{{"name", want}, {"description", want}, {"argument-hint", want}}},
        {agentMd, want.empty() ? LoadedFields{{"name", "agent"}, {"tools", ""}}
                               : LoadedFields{{"name", "agent"},
                                              {"description", want},
                                              {"model", want},
                                              {"tools", want}}},
        {memoryMd, want.empty()
                       ? LoadedFields{{"name", ""}, {"type", "feedback"}}
                       : LoadedFields{{"name", want}, {"description", want}, {"type", "feedback"}}},
    };
    for (const auto& [path, fields] : expected) {
      SCOPED_TRACE(path);
      ASSERT_TRUE(yaml.contains(path));
      EXPECT_EQ(yaml.at(path), fields) << "PyYAML";
      EXPECT_EQ(readerFields(tmp, path), fields) << "reader";
    }

    // The records the reader makes of them carry the same texts.
    const auto back = reader::ReadClaudeCode(root);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->Skills.size(), 1u);
    EXPECT_EQ(back->Skills[0].Description, want.empty() ? "" : want);
    EXPECT_EQ(back->Skills[0].Frontmatter.at("argument-hint"), want);
    ASSERT_EQ(back->Agents.size(), 1u);
    EXPECT_EQ(back->Agents[0].Description, want);
    EXPECT_EQ(back->Agents[0].Model, want);
    ASSERT_EQ(back->Memories.size(), 1u);
    EXPECT_EQ(back->Memories[0].Description, want);
  }
}

// The fixture homes written as Claude Code homes: every front matter written
// loads in PyYAML to exactly the fields the reader takes from it.
TEST(ClaudeFrontmatter, FixtureHomesWriteFrontmatterPyYamlReadsAsTheReaderDoes) {
  const std::string fixtures = std::string(OSTRIVEL_SOURCE_DIR) + "/tests/fixtures/";
  TempDir tmp;
  const auto claude = reader::ReadClaudeCode(fixtures + "claude-home-full");
  const auto codex = reader::ReadCodex(fixtures + "codex-home");
  ASSERT_TRUE(claude && codex);
  ASSERT_TRUE(WriteClaudeCode(*claude, tmp / "from-claude"));
  ASSERT_TRUE(WriteClaudeCode(*codex, tmp / "from-codex"));

  const std::map<std::string, LoadedFields> yaml =
      loadWithPyYaml(tmp, {tmp / "from-claude", tmp / "from-codex"});
  EXPECT_GE(yaml.size(), 14u) << "skills, agents and memories of both homes";
  for (const auto& [path, fields] : yaml) {
    SCOPED_TRACE(path);
    EXPECT_EQ(readerFields(tmp, path), fields);
  }
  // The plugin agent's description holds ": ", which a bare value could not.
  const std::string plugin = tmp / "from-claude/agents/git-tools-reviewer.md";
  ASSERT_TRUE(yaml.contains(plugin));
  EXPECT_EQ(yaml.at(plugin).at("description"),
            "Imported Claude Code plugin agent from git-tools: Reviews commits");
}

// YAML reads no key longer than 1,024 characters, quotes and escapes
// included: a skill's longer front-matter keys are cut (two that share their
// start stay apart), in every writer that writes them, and shorter ones stay
// whole.
TEST(ClaudeFrontmatter, KeysLongerThanYamlReadsAreCut) {
  const std::string longKey(5000, 'k');
  const std::string whole(1000, 'w');
  const std::string tabs = "t" + std::string(300, '\t') + "t";  // 1,804 characters once escaped
  TempDir tmp;
  schema::Bundle b = schema::newBundle("claude-code", "/src/.claude");
  b.Skills.push_back(
      {.ID = "skill-x",
       .Name = "Keys",
       .Description = "d",
       .Body = "Body.",
       .Frontmatter = {
           {longKey, "one"}, {longKey + "x", "two"}, {tabs, "three"}, {whole, "four"}}});
  const std::string claude = tmp / "claude-code";
  const std::string openclaw = tmp / "openclaw";
  const std::string codex = tmp / "codex";
  ASSERT_TRUE(WriteClaudeCode(b, claude));
  ASSERT_TRUE(WriteOpenClaw(b, openclaw));
  ASSERT_TRUE(WriteCodex(b, codex));

  const std::vector<std::string> skills = {claude + "/skills/keys", openclaw + "/skills/keys",
                                           codex + "/skills/keys"};
  const std::map<std::string, LoadedFields> yaml = loadWithPyYaml(tmp, skills);
  for (const std::string& dir : skills) {
    const std::string path = dir + "/SKILL.md";
    SCOPED_TRACE(path);
    ASSERT_TRUE(yaml.contains(path));
    const LoadedFields& got = yaml.at(path);
    EXPECT_EQ(got.size(), 6u);
    EXPECT_EQ(got.count(whole), 1u);
    std::set<std::string> values;
    for (const auto& [key, value] : got) {
      EXPECT_LE(key.size(), 1024u);
      values.insert(value);
    }
    EXPECT_EQ(values, (std::set<std::string>{"Keys", "d", "one", "two", "three", "four"}));
  }
}

}  // namespace
}  // namespace ostrivel::writer
