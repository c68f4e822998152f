#pragma once

// toml++ as an independent reader of the TOML the program writes.

#include <toml++/toml.h>

#include <string>

namespace ostrivel::testing {

// The error text of toml++ for `text`, or "" when it parses.
inline std::string tomlppError(const std::string& text) {
  try {
    (void)toml::parse(text);
    return "";
  } catch (const toml::parse_error& e) {
    return std::string(e.description()) + " at line " + std::to_string(e.source().begin.line);
  }
}

}  // namespace ostrivel::testing
