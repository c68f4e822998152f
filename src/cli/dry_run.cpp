#include "cli/dry_run.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace ostrivel::cli {

void printDryRunEntries(std::ostream& out, const std::vector<writer::DryRunEntry>& entries,
                        std::string_view root, bool reasons) {
  const std::string prefix = root.empty() ? std::string() : std::string(root) + "/";
  for (const auto& e : entries) {
    std::string_view path = e.Path;
    if (!prefix.empty() && path.starts_with(prefix)) path.remove_prefix(prefix.size());
    out << fmt::format("  {}  {:>8} B  {}\n", e.Skipped ? "SKIP " : "WRITE", e.Bytes, path);
    if (reasons && !e.Reason.empty()) out << "         \u2514\u2500 " << e.Reason << "\n";
  }
}

void printDryRunTotals(std::ostream& out, const std::vector<writer::DryRunEntry>& entries) {
  std::int64_t bytes = 0;
  std::size_t skipped = 0;
  std::size_t differing = 0;
  for (const auto& e : entries) {
    if (e.Skipped) {
      ++skipped;
      if (e.Differs) ++differing;
    } else {
      bytes += e.Bytes;
    }
  }
  out << "\n"
      << fmt::format("{} files would be written, {} bytes total, {} skipped.\n",
                     entries.size() - skipped, bytes, skipped);
  if (differing > 0) {
    const bool one = differing == 1;
    out << fmt::format(
        "{} skipped file{} from what this run would write (--policy overwrite would replace "
        "{}).\n",
        differing, one ? " differs" : "s differ", one ? "it" : "them");
  }
}

void printDryRun(std::ostream& out, const std::vector<writer::DryRunEntry>& entries,
                 std::string_view root, writer::WritePolicy policy) {
  out << "DRY RUN \u2014 would write " << entries.size() << " files to " << root
      << " (policy=" << writer::String(policy) << ")\n\n";
  printDryRunEntries(out, entries, root, true);
  printDryRunTotals(out, entries);
}

void printKeptDiffering(std::ostream& err, const writer::KeptFiles& kept) {
  if (kept.differing <= 0) return;
  const bool one = kept.differing == 1;
  err << fmt::format(
      "note: {} existing file{} from what this run would write and {} kept (strict and merge "
      "keep existing files; --policy overwrite replaces them)\n",
      kept.differing, one ? " differs" : "s differ", one ? "was" : "were");
}

}  // namespace ostrivel::cli
