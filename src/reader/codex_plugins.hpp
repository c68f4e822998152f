#pragma once

// The Codex reader's plugin step: the program's own local plugin marketplace
// under "kestrove-marketplace/plugins/", each plugin directory read back as a
// Plugin with its files, and the generated hook plugin
// "kestrove-imported-hooks" turned back into hooks.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

// Appends one Plugin for each directory of "kestrove-marketplace/plugins" in
// `absRoot` (in name order; names beginning with "." are passed over) that
// holds a readable ".codex-plugin/plugin.json": ID "plugin-" + slug(name),
// Name the manifest's "name" when a non-empty string, else the directory name,
// Enabled, the decoded Manifest (absent when it does not decode), Description
// and Version from the manifest, and the files of the plugin-file walk. The
// plugin named "kestrove-imported-hooks" also appends its hooks
// (`hooksFromCodexHookPlugin`). A missing directory is no error; the error is
// the failure to list an existing one. Warning prefix:
// "kestrove-marketplace/plugins/: ".
[[nodiscard]] Status readCodexKestrovePlugins(const std::string& absRoot, schema::Bundle& bundle);

// The hooks of the hook plugin: one per file below "hooks/" other than
// "hooks/hooks.json", in `plugin.Files` order. Name the path below "hooks/";
// Event the key of hooks.json under which a command names "./hooks/<name>",
// else the event the name implies; Language "node" (.js, .cjs, .mjs), "bash"
// (.sh) or "python"; Body the script; Kestrove true. Uses only `plugin.Files`.
[[nodiscard]] std::vector<schema::Hook> hooksFromCodexHookPlugin(const schema::Plugin& plugin);

// The non-empty, trimmed pieces of `text` split at commas, in order; no
// quoting is recognised.
[[nodiscard]] std::vector<std::string> splitCSV(std::string_view text);

}  // namespace ostrivel::reader
