#pragma once

// Filling the hub from one assistant and reading it back: the hub manifest
// and bundle.json, the status of a hub, and a side-by-side inspect of several
// assistants' harnesses.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "harnesssync/auto_sync.hpp"
#include "harnesssync/targets.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::harnesssync {

inline constexpr std::string_view kManifestVersion = "ostrivel.harness-sync.v1";

struct Counts {
  std::int64_t Instructions = 0;
  std::int64_t Memories = 0;
  std::int64_t Skills = 0;
  std::int64_t Commands = 0;
  std::int64_t Agents = 0;
  std::int64_t AgentMemories = 0;
  std::int64_t Plugins = 0;
  std::int64_t Hooks = 0;
  std::int64_t MCPServers = 0;
  bool operator==(const Counts&) const = default;
};

struct ScrubSummary {
  std::string Org;
  std::int64_t Findings = 0;
  std::int64_t Redactions = 0;
  std::int64_t Dropped = 0;
  bool operator==(const ScrubSummary&) const = default;
};

struct HubManifest {
  std::string Version;
  base::Time CreatedAt;
  SyncTarget Source;
  std::string BundlePath;
  harnesssync::Counts Counts;
  std::optional<ScrubSummary> Scrub;
  std::vector<std::string> Warnings;
};

struct HubStatus {
  std::string HubDir;
  bool Exists = false;
  std::string ManifestPath;
  std::optional<HubManifest> Manifest;
  std::optional<harnesssync::Counts> BundleCounts;
  AutoConfig AutoSync;
  GitStatus Git;
};

struct InspectItem {
  std::string Tool;
  std::string Root;
  std::string Status;
  harnesssync::Counts Counts;
  std::vector<std::string> Warnings;
  std::string Error;
};

struct InspectReport {
  base::Time CreatedAt;
  std::vector<InspectItem> Targets;
};

[[nodiscard]] Counts countBundle(const schema::Bundle& b);

// Reads one sync tool's harness (Claude Code without its sessions).
[[nodiscard]] Result<schema::Bundle> ReadTool(std::string_view tool, const std::string& root);

// Reads the source harness, scrubs it and stores bundle.json and the hub
// manifest (bundle first). Credentials (secret-looking values, MCP
// environment values, secret settings) are always redacted, since the hub may
// be a repository that is pushed; with an organisation name or terms the
// whole scrub runs and the manifest records its summary.
[[nodiscard]] Result<HubManifest> ExportHub(std::string_view source, std::string_view sourceRoot,
                                            std::string_view hubPath, const std::string& org,
                                            const std::vector<std::string>& blocklist,
                                            const std::vector<std::string>& keepTerms);

// The stored manifest and bundle. A bundle path leading out of the hub
// directory is refused.
[[nodiscard]] Result<std::pair<HubManifest, schema::Bundle>> ReadHub(std::string_view hubPath);

[[nodiscard]] Result<HubStatus> HubInfo(std::string_view hubPath);

[[nodiscard]] Result<InspectReport> Inspect(const std::vector<std::string>& tools,
                                            const std::map<std::string, std::string>& overrides);

// Record encoders in the hub's field order; they fail only for a time outside
// the years 0..9999.
void encodeCounts(base::JsonWriter& w, const Counts& c);
[[nodiscard]] Status encodeHubManifest(base::JsonWriter& w, const HubManifest& m);
[[nodiscard]] Status encodeHubStatus(base::JsonWriter& w, const HubStatus& s);
[[nodiscard]] Status encodeInspectReport(base::JsonWriter& w, const InspectReport& r);

}  // namespace ostrivel::harnesssync
