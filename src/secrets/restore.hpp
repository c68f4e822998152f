#pragma once

// Putting a machine's own secrets back into a file that travelled redacted.
// An export replaces every credential with a placeholder ("<REDACTED>",
// "<REDACTED_AWS_KEY>", ...); applied as it stands, such a file would put the
// placeholder where the target had its live value.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivel::secrets {

// A redacted copy with the target's lines put back where they could be told.
struct TargetValues {
  // The copy, each line that could be told replaced by the target's.
  std::string Text;
  // The 1-based lines of `Text` that took the target's line and a value
  // with it, ascending. A target line that holds a placeholder too (as an
  // earlier push left it) is taken but has no value to give.
  std::vector<std::size_t> Kept;
  // The 1-based lines that keep the copy's placeholders, the target showing
  // no line for them or more than one, ascending.
  std::vector<std::size_t> Untold;
  // Whether every line found the target's line, so that `Text` puts no
  // placeholder where the target has a value.
  [[nodiscard]] bool told() const { return Untold.empty(); }
};

// `copy` with each line that holds a placeholder replaced by the one
// distinct line of `target` it stands for: a line in the same table (the
// last "[...]" line above it, as in config.toml) that is the copy's line with
// some non-empty text at each placeholder; where several distinct lines are,
// the one that follows what the copy's line follows (the same line, or the
// target line the line before took). A placeholder the copy quotes
// (`key = "<REDACTED>"`) also stands for a value the target writes bare or
// in the other quotes, so long as that value is one word or wholly quoted;
// a line's carriage return is no part of it, and the copy's stays. A line
// made of placeholders and blanks only carries nothing to match by. A line
// that finds no such line or more than one keeps its placeholders and is
// named in `Untold`; every other line is kept as it is.
[[nodiscard]] TargetValues withTargetValues(std::string_view copy, std::string_view target);

// "line 3", or "lines 3, 5" for more than one: for telling a user which
// lines of a file still hold placeholders.
[[nodiscard]] std::string lineList(const std::vector<std::size_t>& lines);

}  // namespace ostrivel::secrets
