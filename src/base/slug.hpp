#pragma once

// The slug: the name-safe form of a text that writers use for file and
// directory names and readers use to form IDs, so a reader recognises what a
// writer named.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrivel::base {

// The longest slug, in bytes. File systems allow 255 bytes for one name; this
// leaves room for what writers put around a slug in the same name (a prefix
// such as "command-", an extension, a "-2" that tells two hooks apart).
inline constexpr std::size_t kSlugMaxBytes = 200;

// The most bytes of one file or directory name.
inline constexpr std::size_t kNameMaxBytes = 255;

// `name` when it is at most `maxBytes` long; else its first bytes, cut where a
// UTF-8 character begins, with "-" and 16 hex digits of the SHA-256 of the
// whole `name` after them, `maxBytes` long at most. So two long names that
// share their first bytes stay apart. `maxBytes` is at least 18.
[[nodiscard]] std::string shortenName(std::string_view name, std::size_t maxBytes);

// Lower-cases `text` character by character (simple Unicode mapping, so the
// Kelvin sign becomes "k"), keeps a-z and 0-9, and turns every run of other
// characters (accented letters, invalid UTF-8 bytes) into one "-"; "-" at
// either end are dropped. Never empty: a text with nothing kept gives
// "unnamed". "Hello, World!" gives "hello-world". A slug longer than
// kSlugMaxBytes is shortened as `shortenName` does, a "-" at the end of the
// part kept dropped first, so the slug of a slug is the slug itself.
[[nodiscard]] std::string safeSlug(std::string_view text);

// `slug` with "-" and 16 hex digits of the SHA-256 of `name` after it, the
// slug cut first (where it holds no "-" at its end) so the whole is at most
// kSlugMaxBytes: the hash suffix of long names, for a name whose slug another
// item already takes.
[[nodiscard]] std::string slugWithHash(std::string_view slug, std::string_view name);

// The readers' name for the same rule.
[[nodiscard]] inline std::string safeSlugForMatch(std::string_view text) {
  return safeSlug(text);
}

}  // namespace ostrivel::base
