#pragma once

// The Goose writer's config.yaml: the default model and the MCP servers as
// "extensions".
//
// Every text that must stay text is written through `yamlSafeString`, so no
// YAML reader takes a model "1.0", a command "true", an argument "-" or an
// environment value "~" for a number, a boolean, a sequence or a null. Two
// servers whose names give the same YAML key make one entry, the later
// server's, so the file never holds a key twice (likewise two environment
// keys of one server).
//
// config.yaml is the user's own Goose configuration once it exists. Under
// strict and merge an existing file is kept as it is, like any file of the
// write. Under overwrite it is edited, not replaced: the edit is planned from
// one read before anything is written (`planGooseConfig`), sets the
// top-level "model" and, below "extensions", the keys "type", "uri", "cmd",
// "args" and "envs" of each server's entry (a server with a URL and no
// command a remote extension: "type" "streamable_http", or "sse" for a server
// of that type, and its "uri"), adding what is missing, and keeps every
// other key, comment and line as it stands. The plan parses the file and the
// edited text with a YAML parser and refuses, leaving the file unchanged,
// when the file does not parse, has a shape the line edit cannot follow, or
// the edited text would differ from the file in anything but the requested
// keys. The file is then replaced only if it still holds the bytes the plan
// read (`commitGooseConfig`).

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "schema/bundle.hpp"
#include "writer/file_writer.hpp"
#include "writer/yaml_config.hpp"

namespace ostrivel::writer {

// The text of a new config.yaml: the two comment lines, an empty line, then
// "model: <model>" when the bundle has a default model and "extensions:"
// with one entry per server key when it has MCP servers. Every line ends
// with a line feed.
[[nodiscard]] std::string gooseConfigText(const schema::Bundle& bundle);

// `current` (an existing config.yaml) with the bundle's model and extensions
// merged in as described above; `current` itself when the bundle has
// neither. Errors, to be put behind the file's name: "does not parse as
// YAML (<where and why>)", "holds more than one YAML document", "is not a
// block mapping at its top level", "holds the key \"<k>\" more than once",
// "\"extensions\" is not a block mapping", "extension \"<name>\" is not a
// block mapping", "extension \"<name>\" appears more than once",
// "extension \"<name>\" holds the key \"<k>\" more than once", "the key at
// line <n> does not begin its line", "the merge would not leave the file as
// intended".
[[nodiscard]] Result<std::string> mergeGooseConfig(std::string_view current,
                                                   const schema::Bundle& bundle);

// What one write makes of config.yaml, decided before anything is written.
using GooseConfigPlan = YamlConfigPlan;

// The plan for root/config.yaml under the write's options. Only overwrite
// reads the file (in a dry run too): a missing one gets `gooseConfigText`,
// an existing one `mergeGooseConfig`. Errors: "refusing to write through
// symbolic link <path>" for a link at the path, "config.yaml <path> is not a
// regular file", the read error, and "config.yaml <path>: <merge error>; file
// left unchanged".
[[nodiscard]] Result<GooseConfigPlan> planGooseConfig(TargetRoot& target,
                                                      const schema::Bundle& bundle);

// Writes the plan: through `writeFileWithPolicy` when not in place; else, in
// a dry run, lists the file (as kept when the edit changes nothing), and in
// a real write replaces it (mode 0644 when new, an existing file keeping
// its mode) when the edit changes something and the file still is what the
// plan read; otherwise fails with "config.yaml <path> changed while the
// import ran; file left unchanged".
[[nodiscard]] Status commitGooseConfig(TargetRoot& target, const GooseConfigPlan& plan);

}  // namespace ostrivel::writer
