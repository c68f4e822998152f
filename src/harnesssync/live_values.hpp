#pragma once

// A hub bundle has its credentials redacted: a push into the tool it came
// from must not write those placeholders over the values the target uses.
// Before the target's writer renders the bundle, every value of the
// platform configuration (Claude Code's settings.json, Codex's config.toml,
// Cursor's mcp.json) that holds a redaction placeholder takes the target's
// own value at the same place. Where the target has none, an environment
// entry is written empty and anything else is left out, and the user is
// told to fill it in. Each line of a text (instructions, memories, skill
// files, ...) that holds a placeholder takes the target's own line where
// that can be told, and keeps its placeholder where not.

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
