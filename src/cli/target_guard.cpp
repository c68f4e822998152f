#include "cli/target_guard.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "rollback/snapshot.hpp"
#include "cli/tools.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::cli {
namespace {

// The bundle's values of free JSON (settings, plugin manifests) go back out
// indented, into files of the target and into bundle files; one nested deeper
// than the encoder writes is refused here, before the snapshot, for every
// target alike.
Status checkNesting(const schema::Bundle& bundle) {
  const auto check = [](std::string_view field, const schema::JsonValue& v) -> Status {
    if (base::jsonDepth(v) <= base::kMaxIndentedJsonDepth) return {};
    return fail(fmt::format("bundle field {}: value nested deeper than {} levels", field,
                            base::kMaxIndentedJsonDepth));
  };
  TRY(check("settings.raw", bundle.Settings.Raw));
  TRY(check("settings.permissions", bundle.Settings.Permissions));
  for (const schema::Plugin& p : bundle.Plugins) TRY(check("plugins.manifest", p.Manifest));
  return {};
}

}  // namespace

std::expected<std::optional<std::string>, int> guardAndSnapshot(
    std::string_view to, const std::string& targetRoot, const schema::Bundle& bundle,
    writer::WritePolicy policy, bool dryRun, std::string_view failPrefix, Io& io) {
  const ToolEntry* tool = findTool(to);
  if (tool == nullptr || tool->writer == nullptr) {
    io.err << failPrefix << unsupportedTargetMessage(to) << "\n";
    return std::unexpected(1);
  }
  if (auto n = checkNesting(bundle); !n) {
    io.err << failPrefix << n.error().message << "\n";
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
  auto snap = rollback::snapshotRoot(targetRoot);
  if (!snap) {
    io.err << "rollback snapshot failed: " << snap.error().message << "\n";
    return std::unexpected(1);
  }
  if (*snap) io.err << "rollback snapshot: " << **snap << "\n";
  return std::move(*snap);
}

}  // namespace ostrivel::cli
