#pragma once

// The dry-run listings of the writing commands: one line per file the writer
// would write, in its order, and the totals; and the line a real write adds
// about the files it kept.

#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

#include "writer/policy.hpp"

namespace ostrivel::cli {

// One line per entry, "  WRITE  %8d B  <path>" (or "SKIP " in place of
// "WRITE"), the path with `root` and "/" cut from its front when `root` is not
// empty and the path begins with them. With `reasons`, an entry that has a
// reason is followed by a line "         └─ <reason>".
void printDryRunEntries(std::ostream& out, const std::vector<writer::DryRunEntry>& entries,
                        std::string_view root, bool reasons);

// An empty line and "<n> files would be written, <bytes> bytes total, <k>
// skipped.", then, when some of the skipped files differ from what the write
// would put there, "<d> skipped file(s) differ(s) from what this run would
// write (--policy overwrite would replace it/them)."
void printDryRunTotals(std::ostream& out, const std::vector<writer::DryRunEntry>& entries);

// The full listing of an import: the heading naming `root` and the policy, an
// empty line, the entries with their reasons and the totals.
void printDryRun(std::ostream& out, const std::vector<writer::DryRunEntry>& entries,
                 std::string_view root, writer::WritePolicy policy);

// After a real write, when it kept files that differ from what it would have
// written, one line on `err`: "note: <n> existing file(s) differ(s) from what
// this run would write and was/were kept (strict and merge keep existing
// files; --policy overwrite replaces them)".
void printKeptDiffering(std::ostream& err, const writer::KeptFiles& kept);

}  // namespace ostrivel::cli
