// The YAML node tree: where each node stands, what counts as the same
// document, and what is refused.

#include "base/yaml.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrivel::base {
namespace {

YamlNode one(const std::string& text) {
  auto docs = parseYaml(text);
  EXPECT_TRUE(docs) << (docs ? "" : docs.error().message);
  EXPECT_EQ(docs ? docs->size() : 0u, 1u) << text;
  return docs && docs->size() == 1 ? (*docs)[0] : YamlNode{};
}

TEST(Yaml, NodesKnowWhereTheirTextEnds) {
  const YamlNode root =
      one("a: 1   # comment\n"
          "b:\n"
          "  - x\n"
          "  - \"y\"\n"
          "\n"
          "# between\n"
          "c: |\n"
          "  text\n"
          "d: {e: f}\n");
  ASSERT_TRUE(root.isMapping());
  EXPECT_EQ(root.style, YamlNode::Style::kBlock);
  ASSERT_EQ(root.pairCount(), 4u);
  EXPECT_EQ(root.value(0).end.line, 0u);
  EXPECT_EQ(root.value(0).end.column, 4u);
  // A block sequence ends with its last item, not where the next key starts.
  EXPECT_EQ(root.value(1).end.line, 3u);
  EXPECT_EQ(root.value(1).children[1].style, YamlNode::Style::kDoubleQuoted);
  EXPECT_EQ(root.value(2).style, YamlNode::Style::kLiteral);
  EXPECT_EQ(root.value(2).text, "text\n");
  EXPECT_EQ(root.value(2).end.line, 8u);  // past its own line
  EXPECT_EQ(root.value(3).style, YamlNode::Style::kFlow);
  EXPECT_EQ(root.value(3).end.column, 9u);
  EXPECT_EQ(root.key(3).start.line, 8u);

  std::size_t count = 0;
  EXPECT_EQ(findYamlKey(root, "c", &count), 2u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(findYamlKey(one("\"c\": 1\n!!str c: 2\n"), "c", &count), 0u);  // a tagged key differs
  EXPECT_EQ(count, 1u);
}

// Editors save YAML with a byte-order mark; it is not part of the first key.
TEST(Yaml, ALeadingByteOrderMarkIsNoPartOfTheDocument) {
  EXPECT_TRUE(sameYaml(one("\xEF\xBB\xBF" "a: 1\nb: 2\n"), one("a: 1\nb: 2\n")));
  EXPECT_TRUE(sameYaml(one("\xEF\xBB\xBF" "a: 1\r\nb: 2\r\n"), one("a: 1\nb: 2\n")));
}

TEST(Yaml, SameDocumentWhateverThePositions) {
  EXPECT_TRUE(sameYaml(one("a: 1\nb: [x]\n"), one("a:    1\n\n\nb:   [ x ]\n")));
  EXPECT_FALSE(sameYaml(one("a: 1\n"), one("a: \"1\"\n")));  // a string, not a number
  EXPECT_FALSE(sameYaml(one("a: 1\nb: 2\n"), one("b: 2\na: 1\n")));
  EXPECT_FALSE(sameYaml(one("a: &x 1\n"), one("a: 1\n")));
  EXPECT_TRUE(sameYaml(one("a: &x 1\nb: *x\n"), one("a: &x 1\nb: *x\n")));
}

TEST(Yaml, Refusals) {
  EXPECT_EQ(parseYaml("").value().size(), 0u);
  EXPECT_EQ(parseYaml("# only a comment\n").value().size(), 0u);
  EXPECT_EQ(parseYaml("a: 1\n---\nb: 2\n").value().size(), 2u);

  const auto error = [](const std::string& text) {
    auto got = parseYaml(text);
    return got ? std::string("parsed") : got.error().message;
  };
  EXPECT_EQ(error("a: [1\n").substr(0, 5), "line ");
  EXPECT_EQ(error("a: *nope\n"), "line 1 column 4: undefined alias nope");
  EXPECT_EQ(error("a: &x 1\n---\nb: *x\n"), "line 3 column 4: undefined alias x");
  EXPECT_EQ(error(std::string(200, '[') + std::string(200, ']')), "nested deeper than 128 levels");
  EXPECT_EQ(error(std::string(128, '[') + std::string(128, ']')), "parsed");
  EXPECT_NE(error("a: \xff\n"), "parsed");  // not UTF-8
}

}  // namespace
}  // namespace ostrivel::base
