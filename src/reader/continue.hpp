#pragma once

// The Continue reader: a Continue home (by default ~/.continue, names in
// layout/continue.hpp) into a bundle. Its steps, in this order:
//
//   1. config.json   the whole object as the raw settings, the first model's
//                    "model" as the default model, the "mcpServers" block
//   2. rules/*.md    memory rules ("mem-<type>-<name>"), the program's core
//                    rule (a global instruction), other rules (project
//                    instructions)
//   3. prompts/*.md  skills ("skill-..."), agents ("agent-..."), other
//                    prompts (project instructions)
//   4. identity distillation, from the core rule's sections above all
//
// The reader never warns: a missing or malformed file contributes nothing.
// Files are read as every reader reads them (reader/files.hpp): a link to a
// file is read through the link, a FIFO or device is never opened. Nothing
// else in the root is read (no other configuration file, the hooks note, the
// import manifest). What the writer adds of its own is left out, so a home it
// wrote reads back to what it was written from: the first-run rule as written
// (changed, it is an instruction like any other) and the agent marker
// paragraph, also when an agent had no system prompt and the marker is all
// there is.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

// Reads the Continue home at `root` (made absolute first; "" is the current
// directory). The only error is "abs root: <cause>".
[[nodiscard]] Result<schema::Bundle> ReadContinue(const std::string& root);

// Appends the one item of the rule file `fileName` ("<stem>.md") with
// `content`: a memory for a stem "mem-..." (ID "mem-" + stem; the type is the
// first of user, feedback, project, reference that the rest begins with, cut
// off with its "-", else "user"; the name is what remains; the body the
// trimmed content), a global instruction "continue-" + stem for the core and
// first-run rules, else a project instruction "continue-rule-" + stem. Titles
// are the stem, bodies the trimmed content, sources the file name.
void classifyContinueRule(std::string_view fileName, std::string content,
                          schema::Bundle& bundle);

// Appends the one item of the prompt file `fileName` with `content`, read
// through `splitPromptHeader`: a skill for a stem "skill-..." (ID "skill-" +
// stem), an agent for "agent-..." (ID "agent-" + stem; the system prompt loses
// the agent marker paragraph), else a project instruction "continue-prompt-"
// + stem (its description line is dropped). The name is the title line, else
// the stem without a leading "skill-" and then "agent-".
void classifyContinuePrompt(std::string_view fileName, std::string content,
                            schema::Bundle& bundle);

}  // namespace ostrivel::reader
