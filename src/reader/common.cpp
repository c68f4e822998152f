#include "reader/common.hpp"

namespace ostrivel::reader {

std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (!t.empty()) return std::string(t);
  }
  return "";
}

bool looksBinary(std::string_view content) {
  return content.substr(0, 4096).find('\0') != std::string_view::npos;
}

std::string modeString(std::uint32_t mode) {
  return (mode & 0111) != 0 ? "exec" : "";
}

}  // namespace ostrivel::reader
