#include "reader/frontmatter.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace ostrivel::reader {
namespace {

using Fields = std::map<std::string, std::string>;

TEST(FrontmatterTest, Table) {
  struct Case {
    std::string name, in;
    Fields fields;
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

}  // namespace
}  // namespace ostrivel::reader
