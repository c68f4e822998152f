#include "reader/frontmatter.hpp"

#include "base/strings.hpp"

namespace ostrivel::reader {

namespace {
constexpr std::string_view kOpen = "---\n";
constexpr std::string_view kClose = "\n---\n";
}  // namespace

Frontmatter splitFrontmatter(std::string_view text) {
  Frontmatter out;
  if (!text.starts_with(kOpen)) {
    out.body = text;
    return out;
  }
  const std::size_t close = text.find(kClose, kOpen.size());
  if (close == std::string_view::npos) {
    out.body = text;
    return out;
  }
  const std::string_view block = text.substr(kOpen.size(), close - kOpen.size());
  for (std::string_view line : base::splitNewline(block)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    const std::string_view key = base::trimSpace(line.substr(0, colon));
    const std::string_view value = base::trimChars(base::trimSpace(line.substr(colon + 1)), "\"'");
    out.fields.insert_or_assign(std::string(key), std::string(value));
  }
  out.body = text.substr(close + kClose.size());
  return out;
}

}  // namespace ostrivel::reader
