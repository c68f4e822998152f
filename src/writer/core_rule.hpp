#pragma once

// The core rule of the harnesses that keep their instructions as files of
// one rules directory (Cline, Roo, Continue): the agent's identity and every
// global instruction in one Markdown file, "00-kestrove-core.md", which the
// readers take back as a global instruction and distil the identity from;
// and the identity sections as every writer opens its main instruction file
// with them (the core rule, CLAUDE.md, OPENCLAW.md, GOOSE.md).

#include <string>
#include <string_view>

#include "base/text_sink.hpp"
#include "schema/bundle.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::writer {

// `layout::identitySections` of the bundle's identity, headings led by
// `lead`, with the mission, the voice and the user's voice trimmed as identity
// distillation reads them back (principles unchanged); the user's voice only
// with `withUserVoice`.
[[nodiscard]] std::string trimmedIdentitySections(const schema::Bundle& bundle,
                                                  std::string_view lead, bool withUserVoice = true);

// The identity sections that open the core rule, each only when its source
// is not empty: "# Mission", "# How I Operate", "# Principles" with one
// "- <principle>" line per principle (unchanged) and a blank line, and
// "# User voice", each section's text trimmed and followed by a blank line.
[[nodiscard]] std::string coreRuleIdentity(const schema::Bundle& bundle);

// The whole core rule, "" when there is nothing to write: the identity
// sections, then every instruction of scope "global", in bundle order, as
// "# <title>" ("Instructions" when it has none, on one line) and its trimmed
// body, each followed by a blank line (layout::kCoreRuleFrame). The readers
// take a core rule of ours back as the user's part alone, so reading a
// written rules directory and writing it again gives the same file.
[[nodiscard]] std::string coreRuleText(const schema::Bundle& bundle);

// Whether the bundle has an instruction of scope "global".
[[nodiscard]] bool hasGlobalInstruction(const schema::Bundle& bundle);

// Whether the core rule has anything to say (`coreRuleText` is not empty).
[[nodiscard]] bool hasCoreRule(const schema::Bundle& bundle);

// Appends to `sink` each instruction of scope "global", in bundle order:
// `lead` and its title on one line (`untitled` when it has none), a blank
// line, its trimmed body in pieces and a blank line.
[[nodiscard]] Status putInstructionSections(base::TextSink& sink, const schema::Bundle& bundle,
                                            std::string_view lead, std::string_view untitled);

// `coreRuleText` appended to `sink`, each instruction's body in pieces.
[[nodiscard]] Status produceCoreRule(base::TextSink& sink, const schema::Bundle& bundle);

// Streams the core rule to root/`rel` (`writeStreamWithPolicy`): an
// instruction of a gigabyte is never copied whole.
[[nodiscard]] Result<bool> writeCoreRule(TargetRoot& target, std::string_view rel,
                                         const schema::Bundle& bundle);

}  // namespace ostrivel::writer
