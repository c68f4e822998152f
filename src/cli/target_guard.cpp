#include "cli/target_guard.hpp"

#include "cli/snapshot.hpp"
#include "cli/tools.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::cli {

std::expected<std::optional<std::string>, int> guardAndSnapshot(
    std::string_view to, const std::string& targetRoot, const schema::Bundle& bundle,
    writer::WritePolicy policy, bool dryRun, std::string_view failPrefix, Io& io) {
  const ToolEntry* tool = findTool(to);
  if (tool == nullptr || tool->writer == nullptr) {
    io.err << failPrefix << unsupportedTargetMessage(to) << "\n";
    return std::unexpected(1);
  }
  if (dryRun) return std::nullopt;

  writer::WriteOptions check;
  check.Policy = policy;
  if (auto p = writer::preflightRoot(targetRoot, check); !p) {
    io.err << failPrefix << p.error().message << "\n";
    return std::unexpected(1);
  }
  if (auto c = checkTarget(to, bundle, targetRoot, policy, false); !c) {
    io.err << failPrefix << c.error().message << "\n";
    return std::unexpected(1);
  }
  auto snap = snapshotRoot(targetRoot);
  if (!snap) {
    io.err << "rollback snapshot failed: " << snap.error().message << "\n";
    return std::unexpected(1);
  }
  if (*snap) io.err << "rollback snapshot: " << **snap << "\n";
  return std::move(*snap);
}

}  // namespace ostrivel::cli
