// Every front-matter value our writers write reads back as the very text
// they meant to write, through the reader each target's files are read by,
// and as YAML: the block parses, so what the reader takes is what any YAML
// reader takes.

#include "writer/frontmatter.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "base/yaml.hpp"
#include "reader/frontmatter.hpp"
#include "writer/codex_native.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {
namespace {

using ExpectedFields = std::map<std::string, std::string>;

const std::vector<std::string> kTrickyValues = {
    "Use this agent when: the user asks",
    "a:b",
    "ends with colon:",
    "\"leading quote",
    "trailing quote\"",
    "'apostrophes'",
    "it's",
    "#hash",
    "text # comment",
    "tab\there",
    "\ttab first",
    "back\\slash \\n \\\"x\\\" \\u0041",
    "Über café 日本 — ok",
    "yes",
    "null",
    "1.0",
    "~",
    "- list item",
    "> folded",
    "|",
    "[x]",
    "{x}",
    "*",
    "&",
    "!",
    "%",
    "@",
    "`",
    "   ",
    "",
    "line\nbreak\r\nand more",
    "a\u2028separator",
    "nel\xC2\x85here",
    "nul\0byte",
    "bom\xEF\xBB\xBFinside",
    "bad \xff\xc3 bytes",
};

// Invalid bytes as the writers carry them: U+FFFD.
std::string validUtf8(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Rune r = base::decodeRune(text, pos);
    base::appendUtf8(out, r.cp);
    pos += r.len;
  }
  return out;
}

// What `yamlScalar` carries of `text`: a line feed becomes a space.
std::string asScalar(std::string_view text) {
  std::string out = validUtf8(text);
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return out;
}

// The block between the "---" lines of `file`, which must parse as one YAML
// mapping.
void expectYamlMapping(std::string_view file) {
  const std::size_t close = file.find("\n---\n", 4);
  ASSERT_NE(close, std::string_view::npos) << file;
  const auto docs = base::parseYaml(file.substr(4, close - 3));
  ASSERT_TRUE(docs) << docs.error().message << "\n" << file;
  ASSERT_EQ(docs->size(), 1u) << file;
  EXPECT_TRUE(docs->front().isMapping()) << file;
}

// `file`'s fields as `read` takes them, which must be `want`, and its body,
// which must be "body" on a line of its own after an empty one or, with
// `bare`, alone.
void expectFields(const std::string& file, const ExpectedFields& want, bool bare = true,
                  reader::Frontmatter (*read)(std::string_view) = reader::splitYamlFrontmatter) {
  SCOPED_TRACE(file);
  expectYamlMapping(file);
  const reader::Frontmatter got = read(file);
  EXPECT_EQ(got.fields, want);
  EXPECT_EQ(got.body, bare ? "body" : "\nbody\n");
  if (read == reader::splitYamlFrontmatter) {
    EXPECT_EQ(reader::splitYamlFrontmatterInPlace(std::string(file)).fields, want);
  }
}

TEST(FrontmatterReadBack, WriterValuesReadBackByteForByte) {
  std::vector<std::string> values = kTrickyValues;
  values.push_back(std::string("nul\0byte", 8));
  for (const std::string& v : values) {
    SCOPED_TRACE(::testing::PrintToString(v));
    // Claude Code, OpenClaw and Cursor: each value on one line, bare or
    // double-quoted; a key too.
    const std::string line = validUtf8(singleLine(v));
    const auto unlessEmpty = [&](ExpectedFields fields, const std::string& key) {
      if (!v.empty()) fields[key] = line;
      return fields;
    };
    expectFields(
        skillFrontmatter(
            {.Name = v, .Description = v, .Frontmatter = {{"argument-hint", v}, {v, "key"}}}) +
            "---\nbody",
        unlessEmpty({{"name", line}, {"argument-hint", line}, {line, "key"}}, "description"));
    expectFields(
        agentFrontmatter({.Name = v, .Description = v, .Model = v, .Tools = {v}}) + "---\nbody",
        unlessEmpty(unlessEmpty({{"name", line}, {"tools", line}}, "description"), "model"));
    expectFields(memoryFrontmatter({.Name = v, .Description = v}, "feedback") + "---\nbody",
                 unlessEmpty({{"name", line}, {"type", "feedback"}}, "description"));
    std::string rule = "---\n";
    appendFrontmatterField(rule, "description", v);
    expectFields(rule + "alwaysApply: false\n---\nbody",
                 {{"description", line}, {"alwaysApply", "false"}});

    // Codex skills: every value double-quoted, a key bare where it can be.
    ExpectedFields skill = {
        {"name", asScalar(v)}, {"description", asScalar(v)}, {"argument-hint", asScalar(v)}};
    if (const std::string key = validUtf8(frontmatterLine(v)); !key.empty()) skill[key] = "key";
    expectFields(codexSkillMarkdown(v, v, {{"argument-hint", v}, {v, "key"}}, "body"), skill,
                 false);

    // Codex native memories, read by `splitFrontmatter`.
    const std::string value = validUtf8(frontmatterLine(v));
    ExpectedFields memory = {{"id", "mem-x"},
                             {"name", value},
                             {"type", v.empty() ? "user" : value},
                             {"source", "ostrivel-import"}};
    if (!v.empty()) memory["description"] = value;
    expectFields(
        codexNativeMemoryBody({.ID = "mem-x", .Name = v, .Description = v, .Type = v}, "body"),
        memory, false, reader::splitFrontmatter);
  }
}

// Values far longer than a piece the writers put at a time, each cut where
// a piece ends inside a character or an escape: the very bytes the value
// gives written whole, and read back as it was.
TEST(FrontmatterReadBack, LongValuesWrittenInPiecesAsWhole) {
  for (const std::string_view unit :
       {"Prefer small diffs. ", "\"q\" \\ t\tx ", "é€😀\x01", "line\nbreak\r\n", "bad \xff\xc3 "}) {
    std::string v = "  ";
    while (v.size() < (std::size_t{130} << 10)) v += unit;
    v += "  ";
    SCOPED_TRACE(::testing::PrintToString(unit));
    const std::string line = singleLine(v);
    const std::string fm = yamlFrontmatterValue(line);
    EXPECT_EQ(skillFrontmatter({.Name = "s", .Description = v, .Frontmatter = {{"notes", v}}}),
              "---\nname: s\ndescription: " + fm + "\nnotes: " + fm + "\n");
    EXPECT_EQ(agentFrontmatter({.Name = v}), "---\nname: " + fm + "\n");
    EXPECT_EQ(memoryFrontmatter({.Name = "m", .Description = v}, "user"),
              "---\nname: m\ndescription: " + fm + "\ntype: user\n");
    EXPECT_EQ(codexSkillMarkdown("s", v, {{"notes", v}}, "body"),
              "---\nname: \"s\"\ndescription: " + yamlScalar(v) + "\nnotes: " + yamlScalar(v) +
                  "\n---\n\nbody\n");
    expectFields(skillFrontmatter({.Name = "s", .Frontmatter = {{"notes", v}}}) + "---\nbody",
                 {{"name", "s"}, {"notes", validUtf8(line)}});
  }
}

// A map or a list in a skill's front matter is written as a YAML block that
// reads back as the same structure, whatever texts its keys and leaves hold
// (a key on one line, as every key), through the Claude Code and OpenClaw
// front matter and the Codex one.
TEST(FrontmatterReadBack, MapsAndListsReadBackAsTheSameStructure) {
  using nlohmann::json;
  for (const std::string& v : kTrickyValues) {
    SCOPED_TRACE(::testing::PrintToString(v));
    const std::string text = validUtf8(v);
    const json written = {{asScalar(v), text},
                          {"list", json::array({text,
                                                1,
                                                2.5,
                                                true,
                                                nullptr,
                                                {{"k", text}, {"n", 0}},
                                                json::array(),
                                                json::object(),
                                                json::array({text})})},
                          {"empty", json::object()}};
    const schema::FrontmatterMap fields = {
        {"metadata", schema::FrontmatterValue::collection(written)},
        {"allowed-tools", schema::FrontmatterValue::collection(json::array({text, "Read"}))}};
    for (const std::string& file :
         {skillFrontmatter({.Name = "s", .Frontmatter = fields}) + "---\nbody",
          codexSkillMarkdown("s", "d", fields, "body")}) {
      SCOPED_TRACE(file);
      expectYamlMapping(file);
      const reader::Frontmatter got = reader::splitYamlFrontmatter(file);
      EXPECT_EQ(got.collections.at("metadata"), written);
      EXPECT_EQ(got.collections.at("allowed-tools"), json::array({text, "Read"}));
    }
  }
}

}  // namespace
}  // namespace ostrivel::writer
