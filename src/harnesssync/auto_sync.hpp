#pragma once

// The auto-sync recipe: which tool to pull from into the hub and which tools
// to push to, stored as auto-sync.json in the hub directory. A recipe, not a
// scheduler: `sync auto run` replays it once per call.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "harnesssync/targets.hpp"

namespace ostrivel::harnesssync {

inline constexpr std::string_view kAutoVersion = "ostrivel.auto-sync.v1";

struct AutoScrub {
  std::string Org;
  std::vector<std::string> Blocklist;
  std::vector<std::string> KeepTerms;
  bool HasScrub = false;
  std::int64_t TermsCount = 0;
  bool operator==(const AutoScrub&) const = default;
};

struct AutoConfig {
  std::string Version;
  base::Time UpdatedAt;
  bool Enabled = false;
  SyncTarget Source;
  std::vector<SyncTarget> Targets;
  std::string Policy;
  AutoScrub Scrub;
  bool operator==(const AutoConfig&) const = default;
};

// Version current, policy "merge", disabled, nothing else set.
[[nodiscard]] AutoConfig defaultAutoConfig();

// The stored recipe, or the defaults when there is none (nothing is created).
[[nodiscard]] Result<AutoConfig> ReadAutoConfig(std::string_view hubPath);

// The stored recipe as `ReadAutoConfig` gives it, but an enabled one only when
// it is the very recipe `EnableAutoConfig` last wrote for this hub on this
// machine: a recipe changed since (by a pull from a shared hub, say) or never
// enabled here fails, naming the recipe file.
[[nodiscard]] Result<AutoConfig> ReadRunnableAutoConfig(std::string_view hubPath);

// Validates and stores a new recipe, replacing any earlier one whole, and
// records the digest of what it wrote in the local state (`local_state.hpp`).
[[nodiscard]] Result<AutoConfig> EnableAutoConfig(
    std::string_view hubPath, std::string_view source, std::string_view sourceRoot,
    const std::vector<std::string>& targets, const std::map<std::string, std::string>& rootOverrides,
    std::string_view policy, const std::string& org, const std::vector<std::string>& blocklist,
    const std::vector<std::string>& keepTerms);

// Switches the stored recipe off, keeping the rest of it.
[[nodiscard]] Result<AutoConfig> DisableAutoConfig(std::string_view hubPath);

// Stores `cfg` (its version and time filled in when unset).
[[nodiscard]] Status WriteAutoConfig(std::string_view hubPath, AutoConfig& cfg);

// Encodes the recipe in the hub's field order. Fails only for a time outside
// the years 0..9999.
[[nodiscard]] Status encodeAutoConfig(base::JsonWriter& w, const AutoConfig& cfg);

}  // namespace ostrivel::harnesssync
