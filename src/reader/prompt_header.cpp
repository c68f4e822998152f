#include "reader/prompt_header.hpp"

#include <vector>

#include "base/strings.hpp"

namespace ostrivel::reader {

PromptHeader splitPromptHeader(std::string_view text) {
  const std::vector<std::string_view> lines = base::splitNewline(text);
  PromptHeader out;
  std::size_t bodyStart = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = base::trimSpace(lines[i]);
    if (t.empty()) continue;
    if (out.title.empty() && t.starts_with("# ")) {
      out.title = std::string(t.substr(2));
      bodyStart = i + 1;
    } else if (!out.title.empty() && out.description.empty() && t.front() == '_' &&
               t.back() == '_') {
      out.description = std::string(base::trimChars(t, "_"));
      bodyStart = i + 1;
    } else {
      break;
    }
  }
  std::string body;
  for (std::size_t i = bodyStart; i < lines.size(); ++i) {
    if (i > bodyStart) body += '\n';
    body += lines[i];
  }
  out.body = std::string(base::trimSpace(body));
  return out;
}

}  // namespace ostrivel::reader
