#include "secrets/restore.hpp"

#include <optional>
#include <unordered_map>
#include <vector>

#include "base/secret_text.hpp"
#include "base/strings.hpp"

namespace ostrivel::secrets {
namespace {

// `line` without the carriage return of a CRLF line end.
std::string_view withoutCr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool isQuote(char c) { return c == '"' || c == '\''; }

// A line of the copy with its placeholders taken out: the n + 1 texts around
// n of them, and for each whether the copy quotes it alone (`k = "<REDACTED>"`),
// its quotes then being no part of the texts around it.
struct Pattern {
  std::vector<std::string_view> pieces;
  std::vector<bool> quoted;
};

Pattern patternOf(std::string_view line) {
  Pattern p;
  std::size_t from = 0;
  std::size_t pos = 0;
  while ((pos = line.find("<REDACTED", pos)) != std::string_view::npos) {
    const std::size_t len = base::redactionPlaceholderLength(line, pos);
    if (len == 0) {
      ++pos;
      continue;
    }
    p.pieces.push_back(line.substr(from, pos - from));
    pos += len;
    from = pos;
  }
  p.pieces.push_back(line.substr(from));
  p.quoted.assign(p.pieces.size() - 1, false);
  for (std::size_t i = 0; i + 1 < p.pieces.size(); ++i) {
    std::string_view& before = p.pieces[i];
    std::string_view& after = p.pieces[i + 1];
    if (before.empty() || after.empty() || !isQuote(before.back()) ||
        after.front() != before.back()) {
      continue;
    }
    before.remove_suffix(1);
    after.remove_prefix(1);
    p.quoted[i] = true;
  }
  return p;
}

// Whether `value` can stand where the copy quoted a placeholder: one word,
// or a non-empty text wholly in quotes of either kind.
bool oneValue(std::string_view value) {
  if (!value.empty() && isQuote(value.front())) {
    return value.size() > 2 && value.back() == value.front();
  }
  return !value.empty() && value.find_first_of(" \t\"'") == std::string_view::npos;
}

// Whether `line` is the pattern with some non-empty text at each
// placeholder.
bool matches(std::string_view line, const Pattern& p) {
  const std::vector<std::string_view>& pieces = p.pieces;
  if (!line.starts_with(pieces.front())) return false;
  std::size_t pos = pieces.front().size();
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    std::size_t at;
    if (i + 1 == pieces.size()) {
      if (line.size() < pos + 1 + pieces[i].size() || !line.ends_with(pieces[i])) return false;
      at = line.size() - pieces[i].size();
    } else {
      // At least one byte of value before each piece.
      at = pieces[i].empty() ? pos + 1 : line.find(pieces[i], pos + 1);
      if (at == std::string_view::npos || at > line.size()) return false;
    }
    if (p.quoted[i - 1] && !oneValue(line.substr(pos, at - pos))) return false;
    pos = at + pieces[i].size();
  }
  return true;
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
    if (p.find_first_not_of(" \t") != std::string_view::npos) return false;
  }
  return true;
}

std::vector<std::string_view> linesWithoutCr(std::string_view text) {
  std::vector<std::string_view> lines = base::splitNewline(text);
  for (std::string_view& line : lines) line = withoutCr(line);
  return lines;
}

}  // namespace

TargetValues withTargetValues(std::string_view copy, std::string_view target) {
  TargetValues out;
  if (!base::holdsRedactionPlaceholder(copy)) {
    out.Text = std::string(copy);
    return out;
  }
  const std::vector<std::string_view> targetLines = linesWithoutCr(target);
  const std::vector<std::string_view> copyLines = base::splitNewline(copy);
  std::vector<std::string_view> copyTables;
  {
    std::vector<std::string_view> bare = copyLines;
    for (std::string_view& line : bare) line = withoutCr(line);
    copyTables = tablesOf(bare);
  }
  // The target's lines by the table they stand in, so that a redacted line is
  // looked for among its table's lines only.
  std::unordered_map<std::string_view, std::vector<std::string_view>> targetByTable;
  {
    const std::vector<std::string_view> targetTables = tablesOf(targetLines);
    for (std::size_t t = 0; t < targetLines.size(); ++t) {
      targetByTable[targetTables[t]].push_back(targetLines[t]);
    }
  }
  // The one line of the target that `line` stands for, or nothing.
  const auto targetLineOf = [&](std::string_view line,
                                std::string_view table) -> std::optional<std::string_view> {
    const Pattern pattern = patternOf(line);
    if (onlyBlanks(pattern.pieces)) return std::nullopt;
    const auto lines = targetByTable.find(table);
    if (lines == targetByTable.end()) return std::nullopt;
    std::optional<std::string_view> found;
    for (const std::string_view t : lines->second) {
      if (!matches(t, pattern)) continue;
      if (found && *found != t) return std::nullopt;
      found = t;
    }
    return found;
  };
  out.Text.reserve(copy.size());
  for (std::size_t i = 0; i < copyLines.size(); ++i) {
    const std::string_view line = copyLines[i];
    const std::string_view bare = withoutCr(line);
    if (!base::holdsRedactionPlaceholder(bare)) {
      out.Text += line;
    } else if (const auto found = targetLineOf(bare, copyTables[i])) {
      out.Text += *found;
      out.Text += line.substr(bare.size());
      if (!base::holdsRedactionPlaceholder(*found)) out.Kept.push_back(i + 1);
    } else {
      out.Text += line;
      out.Untold.push_back(i + 1);
    }
    if (i + 1 < copyLines.size()) out.Text += '\n';
  }
  return out;
}

std::string lineList(const std::vector<std::size_t>& lines) {
  std::string out = lines.size() == 1 ? "line " : "lines ";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(lines[i]);
  }
  return out;
}

}  // namespace ostrivel::secrets
