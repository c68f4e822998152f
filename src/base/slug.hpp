#pragma once

// The slug: the name-safe form of a text that writers use for file and
// directory names and readers use to form IDs, so a reader recognises what a
// writer named.

#include <string>
#include <string_view>

namespace ostrivel::base {

// Lower-cases `text` character by character (simple Unicode mapping, so the
// Kelvin sign becomes "k"), keeps a-z and 0-9, and turns every run of other
// characters (accented letters, invalid UTF-8 bytes) into one "-"; "-" at
// either end are dropped. Never empty: a text with nothing kept gives
// "unnamed". "Hello, World!" gives "hello-world".
[[nodiscard]] std::string safeSlug(std::string_view text);

// The readers' name for the same rule.
[[nodiscard]] inline std::string safeSlugForMatch(std::string_view text) {
  return safeSlug(text);
}

}  // namespace ostrivel::base
