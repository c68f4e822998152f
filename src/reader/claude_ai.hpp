#pragma once

// The Claude web app reader: the text a person keeps for a Claude web app
// project's instructions field, CLAUDE-AI-PROJECT.md (else
// claude-ai-project.md, else claude-ai-project.txt), into a bundle: the
// project text (the first fenced block's content, else the whole file) as
// one global instruction, its memory, skill and agent sections as items, and
// the identity distilled from it. Nothing fails on content and nothing is
// warned. The names are those of layout/claude_ai.hpp, which the Claude web
// app writer writes.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

// Reads the project file at `root` (made absolute first). The only error is
// "abs root: <cause>".
[[nodiscard]] Result<schema::Bundle> ReadClaudeAI(const std::string& root);

// The content of the text's first fenced block, trimmed; "" when the text
// holds no run of three backticks. The block opens at the first run of
// three or more backticks (the rest of its line is dropped) and closes at
// the next run at least as long, else at the end of the text; so a block
// fenced with more backticks than any run inside it reads back whole.
[[nodiscard]] std::string extractFirstFencedBlock(std::string_view text);

// Appends the memories, skills and agents of the project text's sections,
// in the order of the text: a "# " heading opens a memory section when its
// lower-cased text holds "context", a skills section when it begins with
// "skills", an agent section when it begins with "agent", else none; inside
// a section each "## " heading starts an item (a final "[LOW-CONF]" taken
// off its name), a "_..._" line before its first text line is its
// description, and the other lines are its text, trimmed, each line the
// writer guarded with a backslash given back without it.
void parseClaudeAISections(std::string_view text, schema::Bundle& bundle);

}  // namespace ostrivel::reader
