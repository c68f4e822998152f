#include "secrets/restore.hpp"

#include <unordered_map>
#include <vector>

#include "base/secret_text.hpp"
#include "base/strings.hpp"

namespace ostrivel::secrets {
namespace {

// The text of `line` around its placeholders: n + 1 pieces for n of them.
std::vector<std::string_view> piecesAround(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  std::size_t pos = 0;
  while ((pos = line.find("<REDACTED", pos)) != std::string_view::npos) {
    const std::size_t len = base::redactionPlaceholderLength(line, pos);
    if (len == 0) {
      ++pos;
      continue;
    }
    pieces.push_back(line.substr(from, pos - from));
    pos += len;
    from = pos;
  }
  pieces.push_back(line.substr(from));
  return pieces;
}

// Whether `line` is the pieces with some non-empty text between each two.
bool matches(std::string_view line, const std::vector<std::string_view>& pieces) {
  const std::string_view first = pieces.front();
  const std::string_view last = pieces.back();
  if (!line.starts_with(first)) return false;
  std::size_t pos = first.size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    // At least one byte of value before each piece.
    const std::size_t at = pieces[i].empty() ? pos + 1 : line.find(pieces[i], pos + 1);
    if (at == std::string_view::npos || at > line.size()) return false;
    pos = at + pieces[i].size();
  }
  return line.size() >= pos + 1 + last.size() && line.ends_with(last);
}

// The table a line of `lines` stands in: the last line before it that opens
// one ("[name]", "[[name]]"), or nothing above the first.
std::vector<std::string_view> tablesOf(const std::vector<std::string_view>& lines) {
  std::vector<std::string_view> out;
  out.reserve(lines.size());
  std::string_view table;
  for (const std::string_view line : lines) {
    out.push_back(table);
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos && line[first] == '[') table = line;
  }
  return out;
}

bool onlyBlanks(const std::vector<std::string_view>& pieces) {
  for (const std::string_view p : pieces) {
    if (p.find_first_not_of(" \t\r") != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> withTargetValues(std::string_view copy, std::string_view target) {
  if (!base::holdsRedactionPlaceholder(copy)) return std::string(copy);
  const std::vector<std::string_view> targetLines = base::splitNewline(target);
  const std::vector<std::string_view> copyLines = base::splitNewline(copy);
  const std::vector<std::string_view> copyTables = tablesOf(copyLines);
  // The target's lines by the table they stand in, so that a redacted line is
  // looked for among its table's lines only.
  std::unordered_map<std::string_view, std::vector<std::string_view>> targetByTable;
  {
    const std::vector<std::string_view> targetTables = tablesOf(targetLines);
    for (std::size_t t = 0; t < targetLines.size(); ++t) {
      targetByTable[targetTables[t]].push_back(targetLines[t]);
    }
  }
  std::string out;
  out.reserve(copy.size());
  for (std::size_t i = 0; i < copyLines.size(); ++i) {
    std::string_view line = copyLines[i];
    if (base::holdsRedactionPlaceholder(line)) {
      const std::vector<std::string_view> pieces = piecesAround(line);
      if (onlyBlanks(pieces)) return std::nullopt;
      const auto table = targetByTable.find(copyTables[i]);
      if (table == targetByTable.end()) return std::nullopt;
      std::optional<std::string_view> found;
      for (const std::string_view t : table->second) {
        if (!matches(t, pieces)) continue;
        if (found && *found != t) return std::nullopt;
        found = t;
      }
      if (!found) return std::nullopt;
      line = *found;
    }
    out += line;
    if (i + 1 < copyLines.size()) out += '\n';
  }
  return out;
}

}  // namespace ostrivel::secrets
