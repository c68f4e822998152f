#pragma once

// A hub bundle has its credentials redacted: a push into the tool it came
// from must not write those placeholders over the values the target uses.
// Before the target's writer renders the bundle, every value of the
// platform configuration (Claude Code's settings.json, Codex's config.toml,
// Cursor's mcp.json) that holds a redaction placeholder takes the target's
// own value at the same place (HTTP header names in any letter case). Where
// the target has none, an environment entry is written empty and anything
// else is left out, and the user is told to fill it in. A server whose
// placeholders cannot be told apart in the target's is the target's own.
// Each line of a text (instructions, memories, skill files, ...) that holds
// a placeholder takes the target's own line where that can be told, and
// keeps its placeholder where not.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::harnesssync {

// A text that took some of the target's own lines back.
struct KeptText {
  // The item it belongs to ("memories.deploy-notes", "skills.deploy/run.sh").
  std::string Location;
  // The target's lines it took, without their line ends: what tells the
  // rendered file that holds the text. They hold live values and are never
  // printed.
  std::vector<std::string> Lines;
};

// A platform file that the writer renders from the bundle's servers alone
// (Cursor's mcp.json): its path relative to the target root, and what the
// target's servers there hold that the bundle's server does not model
// (headers, a timeout, "disabled"): an object of such members by server
// name, empty when no server holds any.
struct UnmodeledMembers {
  std::string File;
  nlohmann::json Servers = nlohmann::json::object();
};

struct LiveValues {
  // The places whose target value was kept ("env.ANTHROPIC_API_KEY",
  // "mcp_servers.db.env.DB_TOKEN"), in the order found.
  std::vector<std::string> Kept;
  // The texts that took the target's own lines back, in the order found.
  std::vector<KeptText> KeptInTexts;
  // One text per placeholder of the platform configuration the target had
  // no value for, saying what was written instead and that the user must
  // fill it in. A text's placeholders are named by the plan, file by file.
  std::vector<std::string> FillIn;
  // What the target's servers hold that the bundle's do not model, where
  // the writer renders the file from the bundle's servers alone.
  UnmodeledMembers Unmodeled;
  // A value of `Kept` or of `Unmodeled` came from a file only its owner may
  // read: the files that carry it are written private (0600) too.
  bool Private = false;
  [[nodiscard]] bool empty() const {
    return Kept.empty() && KeptInTexts.empty() && FillIn.empty();
  }
};

// Rewrites `bundle` for a same-tool push into `targetRoot` of `targetTool`
// (a normalised sync tool key) as said above. The target's configuration is
// read through no link; a missing file has no values. A file that is there
// but cannot be read or parsed fails: its values cannot be kept.
[[nodiscard]] Result<LiveValues> keepTargetLiveValues(schema::Bundle& bundle,
                                                      std::string_view targetTool,
                                                      const std::string& targetRoot);

}  // namespace ostrivel::harnesssync
