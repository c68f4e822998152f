// The redaction report: a Markdown summary of a finished snapshot for the
// person who reviews it before copying or committing it, built from the
// sorted manifest alone so it always agrees with it.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "distill/distill.hpp"
#include "distill/rules.hpp"

namespace ostrivel::distill {

namespace {

struct RuleSummary {
  std::set<std::string> files;
  std::int64_t matches = 0;
  std::string reason;
};

std::string itemReason(const RedactionItem& item) {
  return item.Reason.empty() ? std::string(redactionReason(item.Rule)) : item.Reason;
}

// " on lines 1, 2, ..." with at most twelve numbers and a count of the rest.
std::string formatLines(const std::vector<std::int64_t>& lines) {
  if (lines.empty()) return "";
  std::vector<std::string> parts;
  const std::size_t shown = std::min<std::size_t>(lines.size(), 12);
  for (std::size_t i = 0; i < shown; ++i) parts.push_back(std::to_string(lines[i]));
  if (lines.size() > 12) parts.push_back(fmt::format("and {} more", lines.size() - 12));
  return " on lines " + fmt::format("{}", fmt::join(parts, ", "));
}

}  // namespace

std::string redactionReport(const Manifest& m) {
  std::map<std::string, RuleSummary> rules;  // sorted bytewise
  std::map<std::string, std::vector<const RedactionItem*>> byPath;
  for (const RedactionItem& item : m.Redactions) {
    RuleSummary& s = rules[item.Rule];
    if (s.files.empty() && s.matches == 0) s.reason = item.Reason;
    s.files.insert(item.Path);
    s.matches += std::max<std::int64_t>(item.Matches, 1);
    if (s.reason.empty()) s.reason = std::string(redactionReason(item.Rule));
    byPath[item.Path].push_back(&item);
  }

  std::string out = "# Ostrivel Distill Redaction Report\n\n";
  out += fmt::format("- Source: `{}`\n", m.SourceTool);
  out += fmt::format("- Files: {}\n", m.Files.size());
  out += fmt::format("- Blocked: {}\n", m.Blocked.size());
  out += fmt::format("- Redacted files: {}\n\n", byPath.size());
  if (!m.Blocked.empty()) {
    out += "## Blocked Paths\n\n";
    for (const BlockedEntry& b : m.Blocked) out += fmt::format("- `{}`: {}\n", b.Path, b.Reason);
    out += "\n";
  }
  if (m.Redactions.empty()) {
    out += "No redactions were required.\n";
    return out;
  }
  out += "## Redaction Rules\n\n";
  for (const auto& [name, s] : rules) {
    out += fmt::format("- `{}`: {} {} across {} {}. {}\n", name, s.matches,
                       s.matches == 1 ? "match" : "matches", s.files.size(),
                       s.files.size() == 1 ? "file" : "files", s.reason);
  }
  out += "\n## Redacted Files\n\n";
  for (const auto& [path, items] : byPath) {
    out += fmt::format("### `{}`\n\n", path);
    for (const RedactionItem* item : items) {
      const std::int64_t n = std::max<std::int64_t>(item->Matches, 1);
      out += fmt::format("- `{}`: {} {}{}\n", item->Rule, n, n > 1 ? "matches" : "match",
                         formatLines(item->Lines));
      out += fmt::format("  Why: {}\n", itemReason(*item));
    }
    out += "\n";
  }
  return out;
}

}  // namespace ostrivel::distill
