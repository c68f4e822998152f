#pragma once

// Front matter: an optional block of "key: value" lines between "---" lines at
// the very start of a Markdown file.

#include <map>
#include <string>
#include <string_view>

namespace ostrivel::reader {

struct Frontmatter {
  std::map<std::string, std::string> fields;
  std::string body;
};

// Splits `text` into its front matter and body. The block exists only when
// the text begins with exactly "---\n" (no byte order mark, no "\r") and is
// closed by the first "\n---\n" found from the fifth byte on, so a closing
// "---" without a line feed after it, or right after the opening line, does not
// close it; without a closed block `fields` is empty and `body` is the whole
// text. Each block line with a colon after its first character gives one field:
// the key is the text before the first colon, trimmed; the value the text after
// it, trimmed, then stripped of every leading and trailing `"` and `'`. No
// escapes are resolved; a later key replaces an earlier one; other lines are
// ignored. `body` is everything after the closing line, untrimmed.
[[nodiscard]] Frontmatter splitFrontmatter(std::string_view text);

// The value of the field `key` of `fm`, "" when it has none.
[[nodiscard]] std::string_view frontmatterField(const Frontmatter& fm, const std::string& key);

// `splitFrontmatter`, except that a value written in double quotes (after
// trimming it begins and ends with `"`) is read as the YAML double-quoted
// scalar it is: its outer quotes removed once and its escapes resolved by
// `decodeYamlDoubleQuoted`. The writers quote a value exactly when a YAML
// reader would not take it bare as the same text, so what they wrote comes
// back as it was, tabs, quotes, apostrophes and backslashes included; values
// in other forms are read as `splitFrontmatter` reads them.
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
