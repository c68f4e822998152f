#pragma once

// The Aider reader: an Aider project root into a bundle, in this order:
//
//   1. conventions files      every entry of the root whose name, lower-cased,
//                             holds "convention" and ends with ".md" or ".txt"
//                             (not a directory), in bytewise name order: a
//                             global instruction each
//   2. .aider.conf.yml        the default model (top-level "model")
//   3. the memories of the instructions' "Remembered context" sections
//   4. identity distillation
//
// Nothing fails on content and nothing is warned: a root that cannot be
// listed or a file that cannot be read contributes nothing. The names are
// those of layout/aider.hpp, which the Aider writer writes.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

// Reads the Aider project at `root` (made absolute first). The only error is
// "abs root: <cause>".
[[nodiscard]] Result<schema::Bundle> ReadAider(const std::string& root);

// Whether the root entry `name` is a conventions file by its name.
[[nodiscard]] bool isAiderConventionsName(std::string_view name);

// Appends the memories of `body`'s memory sections: from a "## " heading
// whose lower-cased text holds "remembered context" or "memories" up to the
// next other "## " heading, each "### " heading starts a memory of type
// "user" with ID "mem-aider-" + slug of its name; a "_..._" line before its
// first text line is its description, the other lines its body, trimmed.
// With `guarded` (a file of ours), a line the writer guarded with a
// backslash loses it.
void extractAiderMemories(std::string_view body, schema::Bundle& bundle, bool guarded = false);

// The default model of an .aider.conf.yml text, read as YAML: the value of
// the top-level key "model" when it is a non-empty scalar; "" otherwise, and
// when the text does not parse as YAML (a value's trailing comment is a
// comment, and an indented "model" under another key is not the model).
[[nodiscard]] std::string aiderConfigModel(std::string_view text);

}  // namespace ostrivel::reader
