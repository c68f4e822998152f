#pragma once

// A whole TOML document read with toml++, its syntax error as a value.

#include <toml++/toml.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace ostrivel::base {

// Where and why a text is not TOML (the parser's own words).
struct TomlSyntaxError {
  std::size_t line = 0;  // 1-based; 0 when the parser did not say
  std::size_t column = 0;
  std::string why;

  // "line <n> column <c>: <why>".
  [[nodiscard]] std::string where() const;
};

// The document `text` holds, or where it stops being TOML (invalid UTF-8, a
// NUL byte, a lone carriage return and every other syntax error alike).
[[nodiscard]] std::expected<toml::table, TomlSyntaxError> parseTomlDocument(std::string_view text);

}  // namespace ostrivel::base
