/*
 * Runs the toml++ parser and turns its exceptions into a returned error.
 */
#include "base/toml_doc.hpp"

#include <exception>

namespace ostrivel::base {

std::string TomlSyntaxError::where() const {
  return "line " + std::to_string(line) + " column " + std::to_string(column) + ": " + why;
}

std::expected<toml::table, TomlSyntaxError> parseTomlDocument(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(TomlSyntaxError{e.source().begin.line, e.source().begin.column,
                                           std::string(e.description())});
  } catch (const std::exception& e) {
    // Errors other than syntax errors carry no position, so line and column are 0; parse_error is
    // caught first because it derives from std::exception.
    return std::unexpected(TomlSyntaxError{0, 0, e.what()});
  }
}

}  // namespace ostrivel::base
