#pragma once

// Steps 6 and 7 of the Claude Code reader: slash commands and the plugins
// switched on in settings.json. Installed plugins live under
// plugins/marketplaces/<marketplace>/plugins/<name>; "enabledPlugins" in the
// settings lists the switched-on ones as "name@marketplace" keys. Both steps
// take the parsed settings from the bundle (`Settings.Raw`), so without a
// readable settings file no plugin is read.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

struct HeldBodies;  // reader/claude_code.hpp

// One switched-on plugin.
struct enabledPlugin {
  std::string name;
  std::string marketplace;
  bool operator==(const enabledPlugin&) const = default;
};

// The plugins that `raw`'s "enabledPlugins" object switches on, sorted by
// their whole key in byte order: every member whose value is not the boolean
// false, its key cut at the first "@" into name and marketplace. Keys without
// "@" are ignored, and so are keys whose name or marketplace is empty, "." or
// "..", or holds "/", "\" or a NUL: the two parts become directory names below
// the root, so they must name exactly one directory there. Anything but an
// object gives none.
[[nodiscard]] std::vector<enabledPlugin> enabledClaudePlugins(const schema::JsonValue& raw);

// `root`/plugins/marketplaces/<marketplace>/plugins/<name>.
[[nodiscard]] std::string claudePluginDir(const std::string& root, const enabledPlugin& plugin);

// The name a plugin's command with file stem `stem` is given: the stem when it
// is the plugin's name or begins with it and "-"; plugin + ":" + stem for the
// generic stems "help", "list", "config", "status" and "configure"; else the
// stem.
[[nodiscard]] std::string pluginCommandName(std::string_view plugin, std::string_view stem);

// Step 6: the commands of `root`/commands, then of each switched-on plugin's
// commands directory in the order of `enabledClaudePlugins`. A name already
// given out in this read becomes plugin + ":" + stem. A missing directory adds
// nothing; the first other listing failure ends the step and is its error.
// With `held` set, the bodies past what it holds stay in their files
// (`Command::BodyPath`) where they can.
[[nodiscard]] Status readCommands(const std::string& root, schema::Bundle& bundle,
                                  HeldBodies* held = nullptr);

// Step 7: one `Plugin` per switched-on plugin, with its manifest
// (.claude-plugin/plugin.json), its files (the plugin-file walk) and, appended
// before it, its agents. A plugin whose directory is missing adds the warning
// "plugin <name>@<marketplace>: enabled but directory missing" and the step
// goes on; any other failure to inspect a directory ends the step and is its
// error.
[[nodiscard]] Status readPlugins(const std::string& root, schema::Bundle& bundle);

// Appends the agents of `pluginDir`/agents/*.md, named plugin + "-" + agent
// name, to `bundle`. Reports nothing: an unreadable directory or file is
// passed over.
void readPluginAgents(const std::string& pluginDir, const std::string& pluginName,
                      schema::Bundle& bundle);

}  // namespace ostrivel::reader
