#include "secrets/secret_text.hpp"

#include <algorithm>
#include <vector>

#include "base/strings.hpp"

namespace ostrivel::secrets {
namespace {

constexpr std::string_view kPlaceholderStart = "<REDACTED";

bool placeholderByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == ':';
}

}  // namespace

std::size_t redactionPlaceholderLength(std::string_view text, std::size_t pos) {
  if (text.substr(pos, kPlaceholderStart.size()) != kPlaceholderStart) return 0;
  std::size_t i = pos + kPlaceholderStart.size();
  while (i < text.size() && placeholderByte(text[i])) ++i;
  if (i >= text.size() || text[i] != '>') return 0;
  return i + 1 - pos;
}

bool isRedactionPlaceholder(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
  }
  return !text.empty() && redactionPlaceholderLength(text, 0) == text.size();
}

bool isDocumentedExample(std::string_view value) {
  return value.ends_with("EXAMPLE") || value.find("EXAMPLEKEY") != std::string_view::npos;
}

bool holdsRedactionPlaceholder(std::string_view text) {
  for (std::size_t pos = text.find(kPlaceholderStart); pos != std::string_view::npos;
       pos = text.find(kPlaceholderStart, pos + 1)) {
    if (redactionPlaceholderLength(text, pos) > 0) return true;
  }
  return false;
}

std::string withoutKeys(std::string_view text, std::span<const std::string> keys) {
  std::vector<std::string_view> sorted;
  for (const std::string& k : keys) {
    if (!k.empty()) sorted.emplace_back(k);
  }
  if (sorted.empty()) return std::string(text);
  std::sort(sorted.begin(), sorted.end(),
            [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  // The next place of each key at or after `pos`, found again only once
  // passed, so the text is searched once per key and hit.
  std::vector<std::size_t> next(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) next[i] = text.find(sorted[i]);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    // The earliest key; of those starting there, the longest (sorted first).
    std::size_t best = std::string_view::npos;
    std::size_t bestLen = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      if (next[i] != std::string_view::npos && next[i] < pos) next[i] = text.find(sorted[i], pos);
      if (next[i] < best) {
        best = next[i];
        bestLen = sorted[i].size();
      }
    }
    if (best == std::string_view::npos) break;
    out.append(text.substr(pos, best - pos));
    out += kRedactedKeyMarker;
    pos = best + bestLen;
  }
  out.append(text.substr(pos));
  return out;
}

std::string truncateNoKey(std::string_view body, std::string_view key, std::size_t limit) {
  const std::string keys[] = {std::string(key)};
  std::string clean = withoutKeys(body, keys);
  if (clean.size() <= limit) return clean;
  std::string out(base::cutUtf8(clean, limit == 0 ? 0 : limit - 1));
  out += "\u2026";
  return out;
}

}  // namespace ostrivel::secrets
