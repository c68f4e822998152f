#pragma once

// The Aider writer's .aider.conf.yml: the default model and the instruction
// to read CONVENTIONS.md into every chat.
//
// The model is written through `yamlSafeString`, so no YAML reader takes a
// model "1.0", "true" or "~" for a number, a boolean or a null.
//
// .aider.conf.yml is the user's own Aider configuration once it exists.
// Under strict and merge an existing file is kept as it is, like any file of
// the write. Under overwrite it is edited, not replaced: the edit is planned
// from one read before anything is written (`planAiderConfig`), sets the
// top-level "model" (when the bundle has one) and adds CONVENTIONS.md to the
// top-level "read" list (when it is not there yet), and keeps every other
// key, comment and line as it stands. The plan parses the file and the
// edited text with a YAML parser and refuses, leaving the file unchanged,
// when the file does not parse, has a shape the line edit cannot follow, or
// the edited text would differ from the file in anything but those keys.
// The file is then replaced only if it still holds the bytes the plan read
// (`commitAiderConfig`).

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "schema/bundle.hpp"
#include "writer/file_writer.hpp"
#include "writer/yaml_config.hpp"

namespace ostrivel::writer {

// The text of a new .aider.conf.yml: the two comment lines, an empty line,
// "model: <model>" (or a commented-out model line when the bundle has
// none), "read:" with "  - CONVENTIONS.md", "auto-commits: false" and
// "dirty-commits: false". Every line ends with a line feed.
[[nodiscard]] std::string aiderConfigText(const schema::Bundle& bundle);

// `current` (an existing .aider.conf.yml) with the bundle's model and the
// CONVENTIONS.md entry of "read" merged in as described above; `current`
// itself when nothing needs to change. Errors, to be put behind the file's
// name: "does not parse as YAML (<where and why>)", "holds more than one
// YAML document", "is not a block mapping at its top level", "holds the key
// \"<k>\" more than once", "\"read\" is not a file name or a list of file
// names", "the key at line <n> does not begin its line", "the merge would
// not leave the file as intended".
[[nodiscard]] Result<std::string> mergeAiderConfig(std::string_view current,
                                                   const schema::Bundle& bundle);

// What one write makes of .aider.conf.yml, decided before anything is
// written.
using AiderConfigPlan = YamlConfigPlan;

// The plan for root/.aider.conf.yml under the write's options. Only
// overwrite reads the file (in a dry run too): a missing one gets
// `aiderConfigText`, an existing one `mergeAiderConfig`. Errors: "refusing
// to write through symbolic link <path>" for a link at the path,
// ".aider.conf.yml <path> is not a regular file", the read error, and
// ".aider.conf.yml <path>: <merge error>; file left unchanged".
[[nodiscard]] Result<AiderConfigPlan> planAiderConfig(TargetRoot& target,
                                                      const schema::Bundle& bundle);

// Writes the plan: through `writeFileWithPolicy` when not in place; else, in
// a dry run, lists the file (as kept when the edit changes nothing), and in
// a real write replaces it when the edit changes something and the file
// still is what the plan read; otherwise fails with ".aider.conf.yml <path>
// changed while the import ran; file left unchanged".
[[nodiscard]] Status commitAiderConfig(TargetRoot& target, const AiderConfigPlan& plan);

}  // namespace ostrivel::writer
