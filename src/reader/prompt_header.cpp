#include "reader/prompt_header.hpp"

#include <utility>

#include "base/strings.hpp"

namespace ostrivel::reader {

namespace {

// The title and description of `text`, with `body` left empty, and where the
// body begins: the lines after the last title or description line, which,
// joined again with their line feeds, are the text from there on.
PromptHeader scanHeader(std::string_view text, std::size_t& bodyAt) {
  PromptHeader out;
  bodyAt = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view t = base::trimSpace(text.substr(at, end - at));
    at = end + 1;
    if (t.empty()) continue;
    if (out.title.empty() && t.starts_with("# ")) {
      out.title = std::string(t.substr(2));
      bodyAt = at;
    } else if (!out.title.empty() && out.description.empty() && t.front() == '_' &&
               t.back() == '_') {
      out.description = std::string(base::trimChars(t, "_"));
      bodyAt = at;
    } else {
      break;
    }
  }
  return out;
}

std::string_view bodyOf(std::string_view text, std::size_t bodyAt) {
  return bodyAt >= text.size() ? std::string_view() : base::trimSpace(text.substr(bodyAt));
}

}  // namespace

PromptHeader splitPromptHeader(std::string_view text) {
  std::size_t bodyAt = 0;
  PromptHeader out = scanHeader(text, bodyAt);
  out.body = std::string(bodyOf(text, bodyAt));
  return out;
}

PromptHeader splitPromptHeaderInPlace(std::string&& text) {
  std::size_t bodyAt = 0;
  PromptHeader out = scanHeader(text, bodyAt);
  out.body = base::keepPart(std::move(text), bodyOf(text, bodyAt));
  return out;
}

}  // namespace ostrivel::reader
