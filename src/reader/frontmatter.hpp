#pragma once

// Front matter: an optional block of "key: value" lines between "---" lines at
// the very start of a Markdown file, read as the YAML it is, or line by line
// where YAML refuses it.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schema/bundle.hpp"

namespace ostrivel::reader {

struct Frontmatter {
  std::map<std::string, std::string> fields;
  // The fields whose value is a YAML map or list (block or flow), each as
  // the JSON it reads as; `fields` holds their text as well.
  std::map<std::string, schema::JsonValue> collections;
  std::string body;
};

// Splits `text` into its front matter and body. The block exists only when
// the text begins with exactly "---\n" (no byte order mark, no "\r") and is
// closed by the first "\n---\n" found from the fifth byte on, so a closing
// "---" without a line feed after it, or right after the opening line, does not
// close it; without a closed block `fields` is empty and `body` is the whole
// text. `body` is everything after the closing line, untrimmed, and is never
// parsed.
//
// A block that is one YAML document with a mapping at its root (or nothing)
// gives one field per top-level pair whose key is a scalar, keyed by the
// key's text, in its letter case; a later key replaces an earlier one. The
// value is a scalar's text as YAML reads it: plain as written (1.0, true
// and null stay those words), quoted ones unescaped, literal and folded
// block scalars with their chomping, comments left out. A flow collection
// ("[Read, Grep]") or an alias ("*name", never expanded) is its text as
// written; a block collection under the key gives "", and its lines give no
// fields of their own. Tags and anchors are dropped from scalars.
//
// Each map or list value (block or flow) is also in `collections`, as JSON:
// a map an object keyed by its keys' texts (a later key replaces an earlier
// one), a list an array, and each scalar in them as YAML 1.2 reads it when
// it is plain and untagged (null, ~ and nothing a null; true and false in
// their three spellings booleans; decimal integers within 64 bits and
// decimal floats numbers), else its text; an alias is the text "*name",
// never expanded. A block YAML refuses gives no collections.
//
// A block YAML refuses (a syntax error such as "name: a: b" or an unclosed
// quote, tabs for indentation, several documents, a root that is not a
// mapping, nesting too deep) is read by lines: each line with a colon after
// its first character gives one field, the key the text before the first
// colon, trimmed, the value the text after it, trimmed, then stripped of
// every leading and trailing `"` and `'`, with no escapes resolved; other
// lines are ignored and a later key replaces an earlier one.
[[nodiscard]] Frontmatter splitFrontmatter(std::string_view text);

// `splitFrontmatter` of a text the caller gives up: the body is cut from it
// in place, so the file's text is never held twice.
[[nodiscard]] Frontmatter splitFrontmatterInPlace(std::string&& text);

// The value of the field `key` of `fm`, "" when it has none.
[[nodiscard]] std::string_view frontmatterField(const Frontmatter& fm, const std::string& key);

// The value of the field `key` of `fm`, taken out of it (a long one is not
// copied); "" when it has none.
[[nodiscard]] std::string takeFrontmatterField(Frontmatter& fm, const std::string& key);

// The items of the field `key` when its value is a YAML list: each string as
// it stands and each other scalar as its JSON text, maps and lists in it left
// out; nullopt when the value is no list.
[[nodiscard]] std::optional<std::vector<std::string>> frontmatterList(const Frontmatter& fm,
                                                                      const std::string& key);

// The fields of `fm` as a skill keeps them, each map or list as its JSON.
[[nodiscard]] schema::FrontmatterMap skillFrontmatterOf(Frontmatter&& fm);

// Gives `skill` the front matter `fm` (its body aside): `Description` the
// field "description" ("" when it has none), and `Frontmatter` its fields as
// `skillFrontmatterOf` keeps them, a scalar description as the reference to
// `Description`, so that its text is held once.
void takeSkillFrontmatter(Frontmatter&& fm, schema::Skill& skill);

// `splitFrontmatter`, except that in a block YAML refuses, a value written in
// double quotes (after trimming it begins and ends with `"`) is read as the
// YAML double-quoted scalar it is: its outer quotes removed once and its
// escapes resolved by `decodeYamlDoubleQuoted`. The writers quote a value
// exactly when a YAML reader would not take it bare as the same text, so
// what they wrote comes back as it was, tabs, quotes, apostrophes and
// backslashes included, whichever way the block is read.
[[nodiscard]] Frontmatter splitYamlFrontmatter(std::string_view text);

// `splitYamlFrontmatter` of a text the caller gives up: the body is cut from
// it in place, so the file's text is never held twice.
[[nodiscard]] Frontmatter splitYamlFrontmatterInPlace(std::string&& text);

// The inside of a YAML double-quoted scalar (the writers' `yamlScalar` form,
// without its outer quotes) with its escapes resolved: \\, \", \/, \0, \a,
// \b, \t, \n, \v, \f, \r, \e, "\ ", \N, \_, \L, \P, \xXX, \uXXXX and
// \UXXXXXXXX. A surrogate or a code point past U+10FFFF gives U+FFFD; an
// unknown or truncated escape is kept as written.
[[nodiscard]] std::string decodeYamlDoubleQuoted(std::string_view inner);

}  // namespace ostrivel::reader
