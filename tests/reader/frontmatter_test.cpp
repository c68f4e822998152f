#include "reader/frontmatter.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ostrivel::reader {
namespace {

using ParsedFields = std::map<std::string, std::string>;

TEST(FrontmatterTest, Table) {
  struct Case {
    std::string name, in;
    ParsedFields fields;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"basic",
       "---\nname: x\ndescription: y z\n---\nbody\n",
       {{"name", "x"}, {"description", "y z"}},
       "body\n"},
      {"no block", "hello\n---\nname: x\n---\n", {}, "hello\n---\nname: x\n---\n"},
      {"byte order mark",
       "\xEF\xBB\xBF---\nname: x\n---\nb",
       {},
       "\xEF\xBB\xBF---\nname: x\n---\nb"},
      {"carriage return after opening", "---\r\nname: x\n---\nb", {}, "---\r\nname: x\n---\nb"},
      {"blank before opening", " ---\nname: x\n---\nb", {}, " ---\nname: x\n---\nb"},
      {"closing line without line feed", "---\nname: x\n---", {}, "---\nname: x\n---"},
      {"empty block is not closed by the second line", "---\n---\nbody", {}, "---\n---\nbody"},
      // The search for the closing line starts after the opening one, so the
      // second "---" opens the block's first line instead.
      {"second line dashes", "---\n---\nname: a\n---\nrest", {{"name", "a"}}, "rest"},
      {"empty block with blank line", "---\n\n---\nbody", {}, "body"},
      {"quotes",
       "---\na: \"it's\"\nb: 'x\"\nc: \"He said \\\"hi\\\" to me\"\nd: \"\"\n---\n",
       {{"a", "it's"}, {"b", "x"}, {"c", "He said \\\"hi\\\" to me"}, {"d", ""}},
       ""},
      {"lines without a usable colon",
       "---\n:x\n- item\n# comment\n\nname: a: b\npath: C:\\dir\n---\nB",
       {{"name", "a: b"}, {"path", "C:\\dir"}},
       "B"},
      {"later key wins and case is kept",
       "---\nName: A\nname: b\nName: C\n---\n",
       {{"Name", "C"}, {"name", "b"}},
       ""},
      {"trimming", "---\n  key \t:   value  \r\n---\n", {{"key", "value"}}, ""},
      {"body untrimmed", "---\na: b\n---\n\n  body  \n\n", {{"a", "b"}}, "\n  body  \n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Frontmatter fm = splitFrontmatter(c.in);
    EXPECT_EQ(fm.fields, c.fields);
    EXPECT_EQ(fm.body, c.body);
    // Cut in place from a text given up, the split is the same as from a view.
    const Frontmatter yaml = splitYamlFrontmatter(c.in);
    const Frontmatter cut = splitYamlFrontmatterInPlace(std::string(c.in));
    EXPECT_EQ(cut.fields, yaml.fields);
    EXPECT_EQ(cut.body, yaml.body);
  }
}

// Front matter in the shapes of real agent and skill files. `fields` is what
// both entry points give; `plain` (when set) what `splitFrontmatter` gives
// instead, where a block YAML refuses is read by lines and its double-quoted
// values keep their escapes. A note "By lines:" says what reading the block
// by lines, as all blocks once were, gave instead.
// A file whose front matter is most of it, one long line: split in place,
// it reads as the copying split reads it, its longest plain value keeps the
// bytes where the file's text held them (never a second copy of the line),
// and neither the caller's string nor a short body keeps the text's room.
TEST(FrontmatterTest, InPlaceSplitHoldsALongLineOnce) {
  const std::string line(std::size_t{2} << 20, 'x');
  struct Case {
    std::string name, text, kept;  // `kept`: the field left where the text was
  };
  const std::vector<Case> cases = {
      {"plain line", "---\nname: a\nnotes: " + line + "\n---\nSay why.\n", "notes"},
      // YAML refuses the block ("a: b" as a value), so it is read by lines.
      {"by lines, in apostrophes", "---\nbad: a: b\nnotes:   '" + line + "'  \nname: a\n---\nb",
       "notes"},
      {"a later key replaces", "---\nnotes: short\nnotes: " + line + "\n---\n", "notes"},
      {"two long lines", "---\na: " + line + "\nb: " + line + "y\n---\nb", "b"},
      {"read as YAML", "---\nname: \"a: b\"\nnotes: " + line + "\n---\nbody", ""},
      {"a body longer than the line", "---\nnotes: " + line + "\n---\n" + line + line, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Frontmatter want = splitYamlFrontmatter(c.text);
    std::string text = c.text;
    const char* const buffer = text.data();
    const Frontmatter got = splitYamlFrontmatterInPlace(std::move(text));
    EXPECT_EQ(got.fields, want.fields);
    EXPECT_EQ(got.body, want.body);
    EXPECT_TRUE(text.empty());
    if (!c.kept.empty()) {
      EXPECT_EQ(got.fields.at(c.kept).data(), buffer);
    }
    if (got.body.size() < line.size()) {
      EXPECT_LT(got.body.capacity(), line.size());
    }
  }
}

TEST(FrontmatterTest, RealWorldShapes) {
  struct Case {
    std::string name, block;
    ParsedFields fields;
    std::optional<ParsedFields> plain = std::nullopt;
  };
  const std::vector<Case> cases = {
      // By lines: description ">", the text lost.
      {"folded",
       "name: code-reviewer\ndescription: >\n  Reviews code for bugs,\n  style and security.\n"
       "model: sonnet\n",
       {{"name", "code-reviewer"},
        {"description", "Reviews code for bugs, style and security.\n"},
        {"model", "sonnet"}}},
      // By lines: description ">-", and "  Use this agent when" and
      // "  Examples" as keys of their own.
      {"folded, stripped, continuation lines holding \": \" and \"#\"",
       "name: reviewer\ndescription: >-\n  Use this agent when: the user asks for a review.\n"
       "  Examples: \"review PR #42\" # not a comment here\ntools: Read, Grep\n",
       {{"name", "reviewer"},
        {"description",
         "Use this agent when: the user asks for a review. Examples: \"review PR #42\" # not a "
         "comment here"},
        {"tools", "Read, Grep"}}},
      {"folded with a paragraph break and a more-indented example",
       "description: >-\n  First paragraph\n  goes on.\n\n  Example:\n    user: hi\n  Done.\n",
       {{"description", "First paragraph goes on.\nExample:\n  user: hi\nDone."}}},
      {"folded, kept: the blank lines after it stay",
       "description: >+\n  a\n  b\n\nname: x\n",
       {{"description", "a b\n\n"}, {"name", "x"}}},
      {"literal, last in the block, keeps its final line feed",
       "name: s\ndescription: |\n  Line one.\n    indented: yes\n  # not a comment\n",
       {{"name", "s"}, {"description", "Line one.\n  indented: yes\n# not a comment\n"}}},
      {"literal, stripped",
       "description: |-\n  a\n  b\nname: x\n",
       {{"description", "a\nb"}, {"name", "x"}}},
      // By lines: the escapes kept, "it''s" kept doubled.
      {"quoted with escapes",
       "a: \"Say \\\"hi\\\"\\tthen \\\\n \\u00e9\\x21\"\nb: 'it''s \"#1\" \\n'\nc: \"\"\nd: ''\n",
       {{"a", "Say \"hi\"\tthen \\n \xC3\xA9!"}, {"b", "it's \"#1\" \\n"}, {"c", ""}, {"d", ""}}},
      {"quoted across lines", "description: \"one\n  two\"\n", {{"description", "one two"}}},
      {"quoted keys", "\"a: b\": c\n'd e': f\n", {{"a: b", "c"}, {"d e", "f"}}},
      // Flow collections as written, for the tool-list readers.
      {"flow collections",
       "tools: [Read, Grep, \"Bash(git:*)\"]\nmore: [a,\n  b] # tail\nmeta: {a: 1, b: [x]}\n"
       "empty: []\n",
       {{"tools", "[Read, Grep, \"Bash(git:*)\"]"},
        {"more", "[a,\n  b]"},
        {"meta", "{a: 1, b: [x]}"},
        {"empty", "[]"}}},
      {"flow list after characters of several bytes",
       "名前: ツール\ntools: [Read, Grép]\nlast: [ü]",
       {{"名前", "ツール"}, {"tools", "[Read, Grép]"}, {"last", "[ü]"}}},
      // By lines: "# owner" a key, the note part of "model", and the
      // continuation line of "description" lost.
      {"comments",
       "# owner: platform-team\nmodel: sonnet # cheaper\nname: issue#7\n"
       "description: Reviews code\n  and docs\n",
       {{"model", "sonnet"}, {"name", "issue#7"}, {"description", "Reviews code and docs"}}},
      {"plain scalars keep their spelling",
       "version: 1.0\nenabled: yes\nnothing: null\ntilde: ~\nhex: 0x1F\nwhen: 2024-01-02\n",
       {{"version", "1.0"},
        {"enabled", "yes"},
        {"nothing", "null"},
        {"tilde", "~"},
        {"hex", "0x1F"},
        {"when", "2024-01-02"}}},
      {"keys without a value",
       "name: x\nargument-hint:\nmodel:",
       {{"name", "x"}, {"argument-hint", ""}, {"model", ""}}},
      // By lines: "author", "version" and the list items' keys on top.
      {"nested block collections",
       "metadata:\n  author: me\n  version: 2\nallowed-tools:\n  - Read\n  - Bash(git diff:*)\n"
       "name: x\n",
       {{"metadata", ""}, {"allowed-tools", ""}, {"name", "x"}}},
      {"anchors, aliases and tags",
       "base: &m sonnet\nmodel: *m\nversion: !!str 2\nlist: &l [a]\n",
       {{"base", "sonnet"}, {"model", "*m"}, {"version", "2"}, {"list", "&l [a]"}}},
      // Line breaks inside the block read as line feeds.
      {"CRLF inside the block",
       "name: x\r\ndescription: |\r\n  a\r\n  b\r\n",
       {{"name", "x"}, {"description", "a\nb\n"}}},
      {"comments only", "# just a note: here\n", {}},
      {"a document marker only", "---\n", {}},
      {"later key wins", "name: a\nName: B\nname: c\n", {{"name", "c"}, {"Name", "B"}}},

      // Blocks YAML refuses are read by lines.
      {"refused: a colon in a plain value",
       "name: helper\ndescription: Use this agent when: x\nq: \"a \\\"b\\\" \\t\"\n",
       {{"name", "helper"}, {"description", "Use this agent when: x"}, {"q", "a \"b\" \t"}},
       ParsedFields{{"name", "helper"},
                    {"description", "Use this agent when: x"},
                    {"q", "a \\\"b\\\" \\t"}}},
      {"refused: unbalanced quote",
       "name: 'x\ndescription: y\n",
       {{"name", "x"}, {"description", "y"}}},
      {"refused: tab indentation",
       "name: x\nmeta:\n\tauthor: me\n",
       {{"name", "x"}, {"meta", ""}, {"author", "me"}}},
      {"refused: two documents", "name: a\n--- \nname: b\n", {{"name", "b"}}},
      {"refused: not a mapping", "- a: b\n- c\n", {{"- a", "b"}}},
      {"refused: unknown escape", "path: \"C:\\dir\"\n", {{"path", "C:\\dir"}}},
      {"refused: nested too deep",
       "k: " + std::string(200, '[') + std::string(200, ']') + "\n",
       {{"k", std::string(200, '[') + std::string(200, ']')}}},
      {"refused: not UTF-8", "name: a\xff\n", {{"name", "a\xff"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "---\n" + c.block + "\n---\nBody\n";
    const Frontmatter yaml = splitYamlFrontmatter(text);
    EXPECT_EQ(yaml.fields, c.fields);
    EXPECT_EQ(yaml.body, "Body\n");
    EXPECT_EQ(splitYamlFrontmatterInPlace(std::string(text)).fields, c.fields);
    const Frontmatter plain = splitFrontmatter(text);
    EXPECT_EQ(plain.fields, c.plain.value_or(c.fields));
    EXPECT_EQ(plain.body, "Body\n");
  }
}

// Blocks of plain "key: value" lines are read without the parser; a comment
// line sends a block through it. Both must give the same fields, whatever
// blank, indicator or quote a line holds.
TEST(FrontmatterTest, PlainLinesReadAsTheParserReadsThem) {
  const std::vector<std::string> lines = {
      "a: x",
      "a:   x y  ",
      "a:",
      "a:x",
      "a : x",
      "-a: x",
      "a-b_1: x",
      "a: x #y",
      "a: x#y",
      "a: x: y",
      "a: x:",
      "a: x:y",
      "a: -x",
      "a: - x",
      "a: x -",
      "a: ~",
      "a: 1.0",
      "a: yes",
      "a: 'x'",
      "a: \"x\"",
      "a: x'",
      "a: it's \"so\"",
      "a: [x",
      "a: x ]",
      "a: {x}",
      "a: x, y",
      "a: x\\y",
      "a: %x",
      "a: x%",
      "a: `x`",
      "a: x`",
      "a: Über — ok 日本",
      "a: x\xC2\xA0",
      "a: \xE2\x80\x83x",
      "a: x\xE2\x80\xA8y",
      "a: x\xC2\x85y",
      "a: x\xEF\xBB\xBF",
      "a: x\t",
      "a: x\ty",
      "a: x\x7F",
      "a: x\xFF",
      "a: x\r",
      "é: x",
      "a: x\n\nb: y",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(::testing::PrintToString(line));
    const std::string bare = "---\n" + line + "\n---\n";
    const std::string commented = "---\n" + line + "\n# note\n---\n";
    EXPECT_EQ(splitYamlFrontmatter(bare).fields, splitYamlFrontmatter(commented).fields);
    EXPECT_EQ(splitFrontmatter(bare).fields, splitFrontmatter(commented).fields);
  }
}

// Maps and lists are kept whole as JSON beside their text: block and flow
// alike, nested, with YAML 1.2's plain scalars typed and everything else
// (quoted, tagged, past 64 bits, YAML 1.1's "yes") as its text. A block YAML
// refuses gives no collections.
TEST(FrontmatterTest, MapsAndListsAreKeptAsJson) {
  using nlohmann::json;
  struct Case {
    std::string name, block;
    std::map<std::string, json> collections;
  };
  const std::vector<Case> cases = {
      {"block map",
       "metadata:\n  owner: data-team\n  version: 2\n",
       {{"metadata", {{"owner", "data-team"}, {"version", 2}}}}},
      {"block list", "tools:\n  - Read\n  - Grep\n", {{"tools", {"Read", "Grep"}}}},
      {"flow list", "tools: [Read, Grep]\n", {{"tools", {"Read", "Grep"}}}},
      {"nested",
       "m:\n  tags: [a, b]\n  people:\n    - name: Ana\n      on: \"call\"\n  none: {}\n",
       {{"m",
         {{"tags", {"a", "b"}},
          {"people", json::array({{{"name", "Ana"}, {"on", "call"}}})},
          {"none", json::object()}}}}},
      {"scalars",
       "s: [~, null, true, False, -12, 1.5, 1e3, '7', !!str 8, yes, 0x1F, 99999999999999999999, "
       "a: b]\n",
       {{"s", json::array({nullptr,
                           nullptr,
                           true,
                           false,
                           -12,
                           1.5,
                           1000.0,
                           "7",
                           "8",
                           "yes",
                           "0x1F",
                           "99999999999999999999",
                           {{"a", "b"}}})}}},
      {"alias kept unexpanded", "a: &x v\nl: [*x]\n", {{"l", {"*x"}}}},
      {"a later scalar replaces a list", "k: [a]\nk: b\n", {}},
      {"scalars only", "name: x\ndescription: y\n", {}},
      {"refused by YAML", "name: a: b\ntools:\n  - Read\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Frontmatter fm = splitYamlFrontmatter("---\n" + c.block + "---\nbody");
    EXPECT_EQ(fm.collections, c.collections);
    for (const auto& [key, value] : c.collections) EXPECT_TRUE(fm.fields.contains(key)) << key;
  }

  // The tool readers take a list's items; the skill keeps each value whole.
  Frontmatter fm =
      splitYamlFrontmatter("---\nname: s\ntools:\n  - Read\n  - 3\n  - [x]\nmeta:\n  k: v\n---\n");
  EXPECT_EQ(frontmatterList(fm, "tools"), (std::vector<std::string>{"Read", "3"}));
  EXPECT_EQ(frontmatterList(fm, "meta"), std::nullopt);
  EXPECT_EQ(frontmatterList(fm, "name"), std::nullopt);
  const schema::FrontmatterMap kept = skillFrontmatterOf(std::move(fm));
  EXPECT_EQ(kept.at("name"), "s");
  EXPECT_EQ(kept.at("meta"), schema::FrontmatterValue::collection({{"k", "v"}}));
  EXPECT_TRUE(kept.at("tools").isCollection());
}

}  // namespace
}  // namespace ostrivel::reader
