#pragma once

// Putting a machine's own secrets back into a file that travelled redacted.
// An export replaces every credential with a placeholder ("<REDACTED>",
// "<REDACTED_AWS_KEY>", ...); applied as it stands, such a file would put the
// placeholder where the target had its live value.

#include <optional>
#include <string>
#include <string_view>

namespace ostrivel::secrets {

// `copy` with each line that holds a placeholder replaced by the one
// distinct line of `target` it stands for: a line in the same table (the
// last "[...]" line above it, as in config.toml) that is the copy's line with
// some non-empty text at each placeholder. A line made of placeholders and
// blanks only carries nothing to match by. nullopt when a line finds no
// such line or more than one, so that the target's values cannot be told;
// `copy` itself when it holds no placeholder.
[[nodiscard]] std::optional<std::string> withTargetValues(std::string_view copy,
                                                          std::string_view target);

}  // namespace ostrivel::secrets
