#pragma once

// Small pure text helpers every writer uses to turn bundle fields into file
// names, one-line values, YAML/TOML scalars and safe relative paths.

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/slug.hpp"

namespace ostrivel::writer {

// The file-name slug, the same rule the readers use to form IDs (so a reader
// recognises what a writer named). Never empty: "unnamed" when nothing is kept.
using base::safeSlug;

// `text` on one line: each line feed becomes a space, carriage returns are
// deleted, Unicode white space is trimmed at both ends. Interior runs of
// spaces and tabs are kept.
[[nodiscard]] std::string singleLine(std::string_view text);

// The part of `text` that `singleLine` keeps: `singleLine(text)` is this
// part with each line feed a space and its carriage returns left out, so a
// long text can be put on one line without being copied. Empty exactly when
// `singleLine(text)` is.
[[nodiscard]] std::string_view singleLineSpan(std::string_view text);

// Appends the heading line `lead`, `text` on one line (`singleLine`) and a line
// feed, so that a name with a line break cannot open a section of its own.
void appendHeading(std::string& out, std::string_view lead, std::string_view text);

// Appends the text of a prompt file of ours (a title line, the description
// line when `description` is not empty, then `text`): `text` trimmed, its
// first line guarded when there is no description line
// (`layout::firstLineGuardAt`), and a line feed.
void appendPromptText(std::string& out, std::string_view description, std::string_view text);

// The same text as the parts of a file (see `writePartsWithPolicy`): views of
// `text` around the guard, which a large body is not copied for.
[[nodiscard]] std::array<std::string_view, 4> promptTextParts(std::string_view description,
                                                              std::string_view text);

// A YAML value for `text`: `""` for the empty text, the text itself when it
// holds only ASCII letters, digits, "-", "_", "." and "/", else `yamlScalar`.
// A bare word such as true, null or 42 stays bare, so a YAML reader takes it
// as a boolean, a null or a number.
[[nodiscard]] std::string yamlString(std::string_view text);

// `yamlString` for a value that must read back as text: a bare form YAML
// would take for another type (true, null, 1.0, 0x1F, 2024-01-02, and the
// other words and numbers `yamlFrontmatterValue` quotes) or for a sequence
// entry (a lone "-") comes in double quotes too. Mapping keys, sequence items
// and values alike read back as this very string.
[[nodiscard]] std::string yamlSafeString(std::string_view text);

// `text` in double quotes, valid both as a YAML double-quoted scalar and as a
// TOML basic string: a backslash is doubled, a double quote gets a backslash,
// a line feed becomes a space, every other control character (tab, carriage
// return, the rest of C0, DEL, C1), the line and paragraph separators
// U+2028/U+2029 and U+FFFE/U+FFFF are written as \uXXXX,
// and a byte that is not UTF-8 becomes U+FFFD. Other text passes as it is.
[[nodiscard]] std::string yamlScalar(std::string_view text);

// `yamlScalar`, except that a line feed is written as the escape "\n", so
// the text reads back with its lines.
[[nodiscard]] std::string yamlScalarKeepingLines(std::string_view text);

// Appends `yamlScalar(text)` without its two quotes. Pieces of a text cut
// anywhere but inside a UTF-8 sequence give, one after the other, the bytes
// the whole text gives.
void appendYamlScalarInside(std::string& out, std::string_view text);

// The value of a front-matter line "key: value": `text` itself when YAML
// readers (YAML 1.1 and 1.2 alike) and the front-matter readers all take it,
// bare, as this very text, else `yamlScalar(text)`. So "Reviews code",
// "Read, Grep" and "claude-sonnet-4" stay bare, while the empty text, text
// with a control or line-breaking character or invalid UTF-8, blanks at either
// end, ": " or " #" inside, a final ":", a first character YAML takes for an
// indicator (one of -?:,[]{}#&*!|>'"%@ and the backtick), a final quote or
// apostrophe, and words YAML resolves to another type (yes, Off, null, ~, 12,
// 0x1F, 1e3, .inf, 2024-01-02, <<, =) come in double quotes.
[[nodiscard]] std::string yamlFrontmatterValue(std::string_view text);

// Whether `yamlFrontmatterValue(text)` is `text` itself.
[[nodiscard]] bool isBareFrontmatterValue(std::string_view text);

// The key of a front-matter line for `key`, a text on one line: as
// `yamlFrontmatterValue` writes it, unless that is longer than YAML reads as
// a key (1,024 characters); such a key is cut first as long names are
// (`base::shortenName`, to 128 bytes, short enough for any quoting), so the
// block stays YAML and two long keys stay apart.
[[nodiscard]] std::string frontmatterKey(std::string_view key);

// `rel` cleaned lexically with "/" as the only separator ("a//./b/" gives
// "a/b", "a/b/.." gives "a"; a backslash is an ordinary character), or ""
// when the path must not be used below a root: it cleans to ".", is absolute,
// climbs out ("..", "../x", "a/../../b"), or holds a NUL byte.
[[nodiscard]] std::string cleanKestroveRel(std::string_view rel);

// Where the files of one set of carried files are written (a skill's files,
// a plugin's files, the agent memories, the session artifacts), each relative
// to the directory that holds the set: its path cleaned as `cleanKestroveRel`
// does, with every element longer than a file name may be
// (`base::kNameMaxBytes`) cut as `base::shortenName` does, so two long names
// that share their first bytes stay apart. A cut element is new in its
// directory: where it would name what another file of the set names as it
// stands (that file, or a directory on its way), it is cut shorter until it
// does not. The same long element below the same directory is cut alike, so
// the files of a long-named directory stay together. The paths of a set
// without long elements are only cleaned, and nothing is kept for them.
class CarriedPaths {
 public:
  CarriedPaths() = default;
  // `path` gives the relative path of each of `items` as the bundle holds it.
  template <class Items, class Path>
  CarriedPaths(const Items& items, Path path) {
    std::vector<std::string_view> paths;
    for (const auto& item : items) paths.emplace_back(std::invoke(path, item));
    cutLongElements(paths);
  }

  // Where the file of the set at `path` is written, "" when it is not
  // (`cleanKestroveRel` rejects the path, or no cut of a long element is left
  // free, which takes some hundreds of crafted names in one directory).
  [[nodiscard]] std::string of(std::string_view path) const;

  // `path` as it stands, or where it is written when an element of it was cut:
  // for a text that names the file.
  [[nodiscard]] std::string named(std::string_view path) const;

 private:
  void cutLongElements(const std::vector<std::string_view>& paths);

  // The paths with a long element, as the bundle holds them, and where each
  // is written.
  std::map<std::string, std::string, std::less<>> cut_;
};

// Whether `name` can stand as one file or directory name as it is: not empty,
// not "." or "..", and holding no "/", "\" or NUL byte.
[[nodiscard]] bool isSinglePathComponent(std::string_view name);

// The path rule for a bundle field used as one file or directory name (a
// memory type, a hook name, a plugin name): `name` itself when it is a single
// path component, else its `safeSlug`. A name longer than a slug may be is
// shortened as `base::shortenName` does, so it fits with what a writer adds.
[[nodiscard]] std::string pathComponent(std::string_view name);

// A memory's `type`, or "user" when it is empty: a memory without a type is a
// user memory, as the readers take it too.
[[nodiscard]] std::string_view memoryTypeOrUser(std::string_view type);

// The type part of a memory's file name: `pathComponent` of the memory's
// type, or "user" when the type is empty.
[[nodiscard]] std::string memoryTypePart(std::string_view type);

// The file name "<prefix><typePart><separator><slug of name><suffix>" of an
// item filed by type and name (a memory rule "mem-<type>-<slug>.md").
// `typePart` and the slug may each be as long as a slug may be; together
// they may not, so a long type part gives way, shortened as
// `base::shortenName` does, and the name fits in `base::kNameMaxBytes`.
// `prefix`, `separator` and `suffix` together are at most 37 bytes.
[[nodiscard]] std::string typedFileName(std::string_view prefix, std::string_view typePart,
                                        std::string_view separator, std::string_view name,
                                        std::string_view suffix);

}  // namespace ostrivel::writer
