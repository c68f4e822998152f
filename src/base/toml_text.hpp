#pragma once

// The pieces of TOML text that the config.toml reader and the config.toml
// merge both need: basic-string escapes and dotted key paths. Not a TOML
// parser: just enough to recognise keys and string values line by line.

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

}  // namespace ostrivel::base
