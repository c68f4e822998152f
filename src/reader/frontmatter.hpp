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

}  // namespace ostrivel::reader
