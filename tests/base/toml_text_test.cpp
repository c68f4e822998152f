/*
 * Checks the TOML text helpers with tables of inputs and wanted results: key paths, string bodies,
 * statement scanning and inline tables. A refused input gives an empty optional, so good and bad
 * cases can share a table. The scanners return structures with positions; describeStatements and
 * describeInline flatten these to strings, so that one EXPECT_EQ compares kind, place and text
 * together. SCOPED_TRACE names the case, because the loops carry on after a mismatch.
 */
#include "base/toml_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrivel::base {
namespace {

using Path = std::optional<std::vector<std::string>>;

// A quoted segment may hold blanks, dots or nothing at all: a pair of quotes is a path with one
// empty key, while empty input and the gap in "a..b" are refused. Blanks around a dot are dropped,
// but a blank inside a bare key is an error, and so is a non-ASCII letter outside quotes.
TEST(TomlText, KeyPaths) {
  const struct {
    std::string text;
    Path want;
  } cases[] = {
      {"mcp_servers.fs", std::vector<std::string>{"mcp_servers", "fs"}},
      {" mcp_servers . \"my server\" .\t'a.b' ",
       std::vector<std::string>{"mcp_servers", "my server", "a.b"}},
      {"a.\"x\\u00e9\\\"\"", std::vector<std::string>{"a", "x\u00e9\""}},
      {"\"\"", std::vector<std::string>{""}},
      {"", std::nullopt},
      {"a.", std::nullopt},
      {"a..b", std::nullopt},
      {"a b", std::nullopt},
      {"a.\"open", std::nullopt},
      {"a.'open", std::nullopt},
      {"a.\"bad \\q\"", std::nullopt},
      {"caf\u00e9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseTomlKeyPath(c.text), c.want);
  }
}

// The body is the text between the quotes, so a bare quote or a final lone backslash makes it
// invalid. The surrogates d83d and de00 join as 0x10000 + 0x3d * 0x400 + 0x200 = 0x1f600.
TEST(TomlText, BasicStringBodies) {
  const struct {
    std::string body;
    std::optional<std::string> want;
  } cases[] = {
      {"plain", "plain"},
      {"tab\\tnl\\nq\\\"bs\\\\esc\\e", "tab\tnl\nq\"bs\\esc\x1b"},
      {"\\u0001\\U0001F600", "\x01\U0001F600"},
      {"\\ud83d\\ude00", "\U0001F600"},  // a surrogate pair is joined
      {"\\ud83d", "\uFFFD"},             // a lone surrogate is replaced
      {"\\u12", std::nullopt},
      {"\\q", std::nullopt},
      {"ends in \\", std::nullopt},
      {"bare \" quote", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(decodeTomlBasicString(c.body), c.want);
  }
}

TEST(TomlText, KeyPrefixStopsAfterTheKeyAndItsBlanks) {
  // The key starts at offset 2, after the two blanks. The "=" at offset 8 is inside quotes and
  // must not end the key; the one at 13 does.
  std::size_t pos = 2;
  EXPECT_EQ(parseTomlKeyPrefix("  a . \"b=c\" \t= 1", pos), (std::vector<std::string>{"a", "b=c"}));
  EXPECT_EQ(pos, 13u);  // at the "="
  // A failed parse must leave the position where it was.
  pos = 0;
  EXPECT_EQ(parseTomlKeyPrefix("= 1", pos), std::nullopt);
  EXPECT_EQ(pos, 0u);
}

// Each statement as "<kind> <first>-<last> <text>", then " =" and the path
// joined by "|" when there is one.
std::vector<std::string> describeStatements(const std::vector<std::string_view>& lines) {
  // Indexed by the numeric value of the statement kind, so the names must stay in the order of
  // that enum, with one for each value.
  static constexpr const char* kNames[] = {"blank", "comment", "table", "array", "kv", "other"};
  std::vector<std::string> out;
  for (const TomlStatement& st : scanTomlStatements(lines)) {
    std::string d = std::string(kNames[static_cast<int>(st.kind)]) + " " +
                    std::to_string(st.first) + "-" + std::to_string(st.last) + " " +
                    std::string(st.text);
    if (st.path) {
      std::string joined;
      for (const std::string& p : *st.path) joined += (joined.empty() ? "" : "|") + p;
      d += " =" + joined;
    }
    out.push_back(d);
  }
  return out;
}

// Brackets and header-like lines inside strings or comments must not close a value or open a
// table. In the second case the escaped quote keeps the first run of three from ending d, and the
// five quotes that end e are two of content plus the closing three. A header whose key is invalid
// is still a table, only without a path.
TEST(TomlText, StatementsKeepMultiLineValuesWithTheirKey) {
  const struct {
    const char* name;
    std::vector<std::string_view> lines;
    std::vector<std::string> want;
  } cases[] = {
      {"headers with comments and blanks",
       {"[ mcp_servers . \"x\" ] # pinned", "[[a.b]]#c", "\t# note", "", "[bad name]"},
       {"table 0-0 mcp_servers . \"x\" =mcp_servers|x", "array 1-1 a.b =a|b", "comment 2-2 ",
        "blank 3-3 ", "table 4-4 bad name"}},
      {"multi-line array and strings",
       {"args = [", "  \"[mcp_servers.y]\", # c ]", "]", R"(d = """)", "[mcp_servers.z]",
        R"(k = 1 \""" """)", "e = '''", "x = 2", "'''''", "f = 1"},
       {"kv 0-2 args =args", "kv 3-5 d =d", "kv 6-8 e =e", "kv 9-9 f =f"}},
      {"strings that hold brackets close on their line",
       {"a = \"]\" # [", "b.'c d' = { x = [1, 2] }", "not toml", "[x] junk"},
       {"kv 0-0 a =a", "kv 1-1 b.'c d' =b|c d", "other 2-2 ", "table 3-3 x"}},
      {"a value left open runs to the end", {"a = [", "1,"}, {"kv 0-1 a =a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describeStatements(c.lines), c.want);
  }
}

// Each pair of an inline table as "path=key text|value text", then "end N";
// "none" when no inline table is read.
std::vector<std::string> describeInline(std::string_view text) {
  const std::optional<TomlInlineTable> t = parseTomlInlineTable(text);
  if (!t) return {"none"};
  std::vector<std::string> out;
  for (const TomlInlineEntry& e : t->entries) {
    std::string path;
    for (const std::string& seg : e.path) path += (path.empty() ? "" : "|") + seg;
    // The begin and end offsets count from the start of the text passed in, and the end is one
    // past the last byte, hence the subtraction for the length.
    out.push_back(path + "=" + std::string(text.substr(e.keyBegin, e.keyEnd - e.keyBegin)) + "|" +
                  std::string(text.substr(e.valueBegin, e.valueEnd - e.valueBegin)));
  }
  out.push_back("end " + std::to_string(t->end));
  return out;
}

// The wanted end is the offset just past the closing brace: "{} # c" gives 2, and text after the
// brace is ignored. Four quotes at the end of a multi-line string are one of content and three
// that close it. Line breaks and a trailing comma are accepted between pairs, but a line break
// inside a single-line string gives no table.
TEST(TomlText, InlineTablesGiveEachPairWithItsPlace) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"empty", "{} # c", {"end 2"}},
      {"pairs of every kind of value",
       R"({ a = 1, "b c".d = "x,}", e = [1, [2], { f = '}' }], g = { h = true } } tail)",
       {"a=a|1", "b c|d=\"b c\".d|\"x,}\"", "e=e|[1, [2], { f = '}' }]", "g=g|{ h = true }",
        "end 71"}},
      {"multi-line strings and arrays with comments",
       "{ s = \"\"\"a\n}\"\"\"\", l = '''}\n''', arr = [\n  1, # }\n  2,\n] }",
       {"s=s|\"\"\"a\n}\"\"\"\"", "l=l|'''}\n'''", "arr=arr|[\n  1, # }\n  2,\n]", "end 57"}},
      {"a date and time a blank apart",
       "{ t = 1979-05-27 07:32:00Z, n = -1.5e3 }",
       {"t=t|1979-05-27 07:32:00Z", "n=n|-1.5e3", "end 40"}},
      {"a trailing comma and line breaks",
       "{\n  a = 1,\n  b = 2,\n}",
       {"a=a|1", "b=b|2", "end 21"}},
      {"not closed", "{ a = 1", {"none"}},
      {"no value", "{ a = }", {"none"}},
      {"no key", "{ = 1 }", {"none"}},
      {"string cut by a line end", "{ a = \"x\n\" }", {"none"}},
      {"not an inline table", "[1]", {"none"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describeInline(c.text), c.want);
  }
}

}  // namespace
}  // namespace ostrivel::base
