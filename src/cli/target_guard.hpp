#pragma once

// What import and migrate do before they write into a harness root: refuse
// an unknown target, a bundle whose free JSON (settings, plugin manifests)
// is nested deeper than the indented encoder writes (also in a dry run), a
// root the strict policy would refuse and a write the
// target's writer would refuse before writing (`checkTarget`), then take the
// pre-write snapshot. The refusals come first, so a refused run leaves no
// copy of the target behind and the root as it was.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/io.hpp"
#include "schema/bundle.hpp"
#include "writer/policy.hpp"

namespace ostrivel::cli {

// Returns the snapshot taken (nullopt in a dry run or when the root holds
// nothing to keep), or the exit code when the run must stop; the refusal is
// then printed on io.err behind `failPrefix` ("import failed: "), a snapshot
// failure behind "rollback snapshot failed: ". A snapshot taken is announced
// on io.err as "rollback snapshot: <path>".
[[nodiscard]] std::expected<std::optional<std::string>, int> guardAndSnapshot(
    std::string_view to, const std::string& targetRoot, const schema::Bundle& bundle,
    writer::WritePolicy policy, bool dryRun, std::string_view failPrefix, Io& io);

}  // namespace ostrivel::cli
