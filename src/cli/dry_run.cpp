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
    if (reasons && e.Skipped && !e.Reason.empty()) {
      out << "         \u2514\u2500 " << e.Reason << "\n";
    }
  }
}

void printDryRun(std::ostream& out, const std::vector<writer::DryRunEntry>& entries,
                 std::string_view root, writer::WritePolicy policy) {
  out << "DRY RUN \u2014 would write " << entries.size() << " files to " << root
      << " (policy=" << writer::String(policy) << ")\n\n";
  printDryRunEntries(out, entries, root, true);
  std::int64_t bytes = 0;
  std::size_t skipped = 0;
  for (const auto& e : entries) {
    if (e.Skipped) {
      ++skipped;
    } else {
      bytes += e.Bytes;
    }
  }
  out << "\n"
      << fmt::format("{} files would be written, {} bytes total, {} skipped.\n",
                     entries.size() - skipped, bytes, skipped);
}

}  // namespace ostrivel::cli
