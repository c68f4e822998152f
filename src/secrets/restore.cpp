#include "secrets/restore.hpp"

#include <unordered_map>
#include <vector>

#include "secrets/secret_text.hpp"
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
    const std::size_t len = secrets::redactionPlaceholderLength(line, pos);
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

// For each line of `lines`, the last line before it that is not blank, or
// `std::size_t(-1)`.
std::vector<std::size_t> linesBefore(const std::vector<std::string_view>& lines) {
  std::vector<std::size_t> out(lines.size());
  std::size_t last = static_cast<std::size_t>(-1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out[i] = last;
    if (lines[i].find_first_not_of(" \t") != std::string_view::npos) last = i;
  }
  return out;
}

std::vector<std::string_view> linesWithoutCr(std::string_view text) {
  std::vector<std::string_view> lines = base::splitNewline(text);
  for (std::string_view& line : lines) line = withoutCr(line);
  return lines;
}

}  // namespace

TargetValues withTargetValues(std::string_view copy, std::string_view target) {
  TargetValues out;
  if (!secrets::holdsRedactionPlaceholder(copy)) {
    out.Text = std::string(copy);
    return out;
  }
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const std::vector<std::string_view> targetLines = linesWithoutCr(target);
  const std::vector<std::string_view> copyLines = base::splitNewline(copy);
  std::vector<std::string_view> bare = copyLines;
  for (std::string_view& line : bare) line = withoutCr(line);
  const std::vector<std::string_view> copyTables = tablesOf(bare);
  // The target's lines by the table they stand in, so that a redacted line is
  // looked for among its table's lines only.
  std::unordered_map<std::string_view, std::vector<std::size_t>> targetByTable;
  {
    const std::vector<std::string_view> targetTables = tablesOf(targetLines);
    for (std::size_t t = 0; t < targetLines.size(); ++t) {
      targetByTable[targetTables[t]].push_back(t);
    }
  }
  // The target line each line of the copy took, or kNone.
  std::vector<std::size_t> took(copyLines.size(), kNone);
  const std::vector<std::size_t> copyBefore = linesBefore(bare);
  const std::vector<std::size_t> targetBefore = linesBefore(targetLines);
  // Whether target line `t` follows what copy line `i` follows, blank lines
  // aside: the same line, or the target line that one took.
  const auto sameBefore = [&](std::size_t i, std::size_t t) {
    const std::size_t c = copyBefore[i];
    const std::size_t u = targetBefore[t];
    if (c == kNone || u == kNone) return false;
    if (took[c] != kNone) return took[c] == u;
    return !secrets::holdsRedactionPlaceholder(bare[c]) && targetLines[u] == bare[c];
  };
  // The one line of the target that copy line `i` stands for: the one
  // distinct line that fits, else the one of those that fit which follows
  // what the copy's line follows (a key under each of two headings).
  const auto targetLineOf = [&](std::size_t i) -> std::size_t {
    const Pattern pattern = patternOf(bare[i]);
    if (onlyBlanks(pattern.pieces)) return kNone;
    const auto lines = targetByTable.find(copyTables[i]);
    if (lines == targetByTable.end()) return kNone;
    std::size_t found = kNone;
    std::size_t placed = kNone;
    bool distinct = false;
    bool placedTwice = false;
    for (const std::size_t t : lines->second) {
      if (!matches(targetLines[t], pattern)) continue;
      if (found == kNone) {
        found = t;
      } else if (targetLines[found] != targetLines[t]) {
        distinct = true;
      }
      if (sameBefore(i, t)) {
        if (placed == kNone) {
          placed = t;
        } else if (targetLines[placed] != targetLines[t]) {
          placedTwice = true;
        }
      }
    }
    if (!distinct) return found;
    return placedTwice ? kNone : placed;
  };
  out.Text.reserve(copy.size());
  for (std::size_t i = 0; i < copyLines.size(); ++i) {
    const std::string_view line = copyLines[i];
    if (!secrets::holdsRedactionPlaceholder(bare[i])) {
      out.Text += line;
    } else if (const std::size_t t = targetLineOf(i); t != kNone) {
      took[i] = t;
      out.Text += targetLines[t];
      out.Text += line.substr(bare[i].size());
      if (!secrets::holdsRedactionPlaceholder(targetLines[t])) out.Kept.push_back(i + 1);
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
