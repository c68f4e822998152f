#pragma once

// The dry-run listings of the writing commands: one line per file the writer
// would write, in its order.

#include <ostream>
#include <string_view>
#include <vector>

#include "writer/policy.hpp"

namespace ostrivel::cli {

// One line per entry, "  WRITE  %8d B  <path>" (or "SKIP " in place of
// "WRITE"), the path with `root` and "/" cut from its front when `root` is not
// empty and the path begins with them. With `reasons`, a skipped entry that
// has a reason is followed by a line "         └─ <reason>".
void printDryRunEntries(std::ostream& out, const std::vector<writer::DryRunEntry>& entries,
                        std::string_view root, bool reasons);

// The full listing of an import: the heading naming `root` and the policy, an
// empty line, the entries with their reasons, an empty line and the totals.
void printDryRun(std::ostream& out, const std::vector<writer::DryRunEntry>& entries,
                 std::string_view root, writer::WritePolicy policy);

}  // namespace ostrivel::cli
