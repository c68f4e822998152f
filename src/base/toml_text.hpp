#pragma once

// The pieces of TOML text that the config.toml reader and the config.toml
// merge both need: basic-string escapes and dotted key paths. Not a TOML
// parser: just enough to recognise keys and string values line by line.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivel::base {

// Whether `c` may stand in a bare key (A-Z a-z 0-9 _ -).
[[nodiscard]] bool isTomlBareKeyChar(char c);

// The body of a basic string (the text between its quotes) with its escapes
// decoded; "\uXXXX" pairs of surrogates are joined, a lone surrogate becomes
// U+FFFD. nullopt for an unknown or cut escape, or a quote that no backslash
// escapes.
[[nodiscard]] std::optional<std::string> decodeTomlBasicString(std::string_view body);

// The keys of a dotted key or table name (`a."b c".'d'` gives a, b c, d),
// blanks and tabs allowed around each; nullopt when `text` is not one.
[[nodiscard]] std::optional<std::vector<std::string>> parseTomlKeyPath(std::string_view text);

// The dotted key that starts at `text[pos]` (blanks before it, between its
// parts and after it allowed); `pos` is left after the blanks that follow
// it. nullopt, `pos` unchanged, when no key starts there.
[[nodiscard]] std::optional<std::vector<std::string>> parseTomlKeyPrefix(std::string_view text,
                                                                         std::size_t& pos);

// One key/value pair of an inline table: its key path, and where its key and
// its value stand in the text (offsets into the text given to
// `parseTomlInlineTable`, the blanks around them left out).
struct TomlInlineEntry {
  std::vector<std::string> path;
  std::size_t keyBegin = 0, keyEnd = 0;
  std::size_t valueBegin = 0, valueEnd = 0;
};

// The pairs of an inline table in order, and the offset just past its
// closing brace.
struct TomlInlineTable {
  std::vector<TomlInlineEntry> entries;
  std::size_t end = 0;
};

// Reads the inline table that opens at `text[0]` ("{"), nested arrays,
// inline tables and strings of every kind included; line breaks and comments
// between its pairs are read past, as newer TOML allows. nullopt when no whole
// inline table starts there.
[[nodiscard]] std::optional<TomlInlineTable> parseTomlInlineTable(std::string_view text);

// One statement of a TOML document as a line editor sees it: the lines it
// spans, and for headers and key/value pairs the key path it names.
struct TomlStatement {
  enum class Kind {
    kBlank,       // nothing but blanks
    kComment,     // a comment line
    kTable,       // [name], a comment may follow
    kArrayTable,  // [[name]], a comment may follow
    kKeyValue,    // key = value, the value perhaps over several lines
    kOther,       // anything else: no TOML the editor understands
  };
  Kind kind = Kind::kOther;
  std::size_t first = 0, last = 0;  // line indexes, both included
  // The table name or the key of a key/value pair; nullopt for a header line
  // whose name cannot be read.
  std::optional<std::vector<std::string>> path;
  // The name or key as written (between the brackets, before the "="),
  // without the blanks around it; a view into the line.
  std::string_view text;
};

// Splits a TOML document, given as its lines without line ends, into
// statements in order, each line in exactly one. Multi-line strings and
// arrays keep their lines with the key they belong to, so text inside them
// is never taken for a header or a key; a value still open at the end runs
// to the last line. Not a validator: a line it cannot read is kOther (or a
// header without a path when it starts with "[").
[[nodiscard]] std::vector<TomlStatement> scanTomlStatements(
    const std::vector<std::string_view>& lines);

}  // namespace ostrivel::base
