#pragma once

// Planning and applying the hub's bundle into a target tool's root. The
// target's own writer renders the bundle into a private temporary directory;
// every rendered file is compared with the file at the same path in the
// target root. Apply re-plans, refuses conflicts under merge and lets the
// same writer write into the root.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/write_journal.hpp"
#include "harnesssync/targets.hpp"
#include "schema/bundle.hpp"
#include "writer/policy.hpp"

namespace ostrivel::harnesssync {

struct PlanEntry {
  std::string Path;
  std::string Action;  // "write", "skip" or "conflict"
  std::string Class;   // "exact", "lossy", "manual-auth-required" or "translated"
  std::int64_t Bytes = 0;
  std::string Reason;
  bool operator==(const PlanEntry&) const = default;
};

struct Plan {
  SyncTarget Source;
  SyncTarget Target;
  std::vector<PlanEntry> Entries;
  std::int64_t Writes = 0;
  std::int64_t Skips = 0;
  std::int64_t Conflicts = 0;
  std::vector<std::string> Warnings;
  std::int64_t Generated = 0;
  std::int64_t TotalBytes = 0;
};

struct ApplyReport {
  harnesssync::Plan Plan;
  std::int64_t Applied = 0;
};

[[nodiscard]] bool isVolatileGeneratedFile(std::string_view rel);
[[nodiscard]] bool shouldSkipPlatformConfig(std::string_view sourceTool, std::string_view targetTool);
[[nodiscard]] bool isPlatformConfigPath(std::string_view targetTool, std::string_view rel);
[[nodiscard]] std::string syncClass(std::string_view rel, std::string_view sourceTool,
                                    std::string_view targetTool);
[[nodiscard]] std::string renderRootForTarget(const std::string& tempDir, std::string_view targetTool,
                                              const std::string& targetRoot);
[[nodiscard]] std::string normalizeRenderedPlanBytes(std::string bytes, std::string_view rel,
                                                     std::string_view renderRoot,
                                                     std::string_view targetRoot,
                                                     std::string_view targetTool);

// Writes `bundle` with the sync tool's own writer; `privateServers`: its
// MCP servers carry values read from a file only its owner may read, so a
// file the writer makes of them is private (see `WriteOptions`);
// `degradations`, when given, gets those of the manifest the writer built.
[[nodiscard]] Status WriteTool(std::string_view tool, const schema::Bundle& bundle,
                               const std::string& root, writer::WritePolicy policy,
                               bool skipPlatformConfig, bool dryRun,
                               std::vector<writer::DryRunEntry>* dryRunEntries,
                               bool privateServers = false,
                               std::vector<manifest::Degradation>* degradations = nullptr,
                               base::WriteJournal* journal = nullptr);

// What pushing the hub into the target would do; writes nothing outside its
// scratch directory, which is removed before it returns.
[[nodiscard]] Result<Plan> PlanHub(std::string_view hubPath, std::string_view targetTool,
                                   std::string_view targetRoot);

// The files an apply of `plan` writes, as the dry run of a write lists
// them (for `writer::preflightWrite`): every entry of the plan, those up to
// date with no bytes, and the record of what the apply left.
[[nodiscard]] std::vector<writer::DryRunEntry> plannedWrites(const Plan& plan);

// Plans, refuses conflicts under merge, then writes. `beforeWrite`, when
// given, is called with the plan just before the first byte is written (the
// caller's check of the write and its rollback snapshot), and an error it
// returns ends the apply with nothing written. Every change the write makes
// is recorded in `journal`, when given, so that the caller can undo a write
// that fails part-way.
[[nodiscard]] Result<ApplyReport> ApplyHub(
    std::string_view hubPath, std::string_view targetTool, std::string_view targetRoot,
    writer::WritePolicy policy, const std::function<Status(const Plan&)>& beforeWrite = {},
    base::WriteJournal* journal = nullptr);

void encodePlan(base::JsonWriter& w, const Plan& p);
void encodeApplyReport(base::JsonWriter& w, const ApplyReport& r);

}  // namespace ostrivel::harnesssync
