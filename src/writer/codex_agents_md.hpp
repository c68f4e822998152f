#pragma once

// AGENTS.md of a Codex home and the rewriting of source-harness paths in the
// instructions copied into it.
//
// AGENTS.md holds, in this order and each only when it has something to say:
// "# Mission", "# How I Operate" and "# Principles" (left out where a global
// instruction already carries the text), every instruction of scope "global"
// under its title, "# User voice", a paragraph on imported specialist agents,
// and "# Persistent context (from ostrivel import)" with one delimited block
// per memory (markers in writer/codex_layout.hpp).

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/text_sink.hpp"
#include "schema/bundle.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::writer {

// The text of AGENTS.md for `bundle` written to `targetRoot` (the root after
// its default is applied; used for the absolute path that replaces CLAUDE.md
// references), appended to `sink` piece by piece: no instruction, identity
// text or memory is copied whole, nor the file held whole, so memory stays
// bounded by the largest piece in flight rather than by the file. Zero bytes
// when the bundle has none of the pieces. Fails only with the sink's error
// and that of a memory body left on disk (`bodyText`), one loaded at a time.
// Long texts go in pieces of `pieceBytes` (at least 1) through the rewriting
// and into the sink; the output is the same whatever the size.
inline constexpr std::size_t kAgentsMdPieceBytes = std::size_t{64} << 10;
[[nodiscard]] Status produceCodexAgentsMd(base::TextSink& sink, const schema::Bundle& bundle,
                                          std::string_view targetRoot,
                                          std::size_t pieceBytes = kAgentsMdPieceBytes);

// The same text as one string; a memory body left on disk that cannot be
// read ends it early, so it is for bundles that hold their bodies.
[[nodiscard]] std::string codexAgentsMd(const schema::Bundle& bundle, std::string_view targetRoot);

// Streams AGENTS.md into the root through `writeStreamWithPolicy`, mode 0644;
// the write's error, unchanged.
[[nodiscard]] Status writeCodexAgentsMd(TargetRoot& target, const schema::Bundle& bundle);

// The body of every instruction whose Scope is exactly `scope`, each followed
// by a line feed, in bundle order.
[[nodiscard]] std::string scopedInstructionText(const schema::List<schema::Instruction>& list,
                                                std::string_view scope);

// `text` trimmed, with every run of Unicode white space made one space.
[[nodiscard]] std::string normalizeKestroveText(std::string_view text);

// Whether the normalized `needle` is not empty and occurs in the normalized
// `haystack` (case-sensitive).
[[nodiscard]] bool containsKestroveText(std::string_view haystack, std::string_view needle);

// The heading of an instruction: its Title, "Instructions" when it has none,
// and "Imported Claude Code global instructions" for "CLAUDE.md (global)" in
// any letter case.
[[nodiscard]] std::string codexInstructionTitle(const schema::Instruction& in);

// Claude Code agent-memory paths made Codex ones: `sourceRoot`/agent-memory/
// (when `sourceRoot` is not empty), ~/.claude/agent-memory/ and
// $HOME/.claude/agent-memory/ all become ~/.codex/agent-memory/, every
// occurrence, in that order.
[[nodiscard]] std::string rewriteClaudeAgentMemoryRefs(std::string_view text,
                                                       std::string_view sourceRoot);

// `rewriteClaudeAgentMemoryRefs` of `text` appended to `sink` in pieces, so
// a prompt of a gigabyte is never copied whole.
[[nodiscard]] Status putClaudeAgentMemoryRefsRewritten(base::TextSink& sink, std::string_view text,
                                                       std::string_view sourceRoot);

// The body of a global instruction as AGENTS.md carries it: agent-memory,
// skill and hook paths of the source harness replaced by their Codex places
// (plain text replacement, code blocks included), then the CLAUDE.md
// references rewritten by `rewriteImportedClaudeInstruction`.
[[nodiscard]] std::string rewriteClaudeGlobalRefs(const schema::SourceInfo& source,
                                                  std::string_view targetRoot,
                                                  const schema::Instruction& in);

// For the CLAUDE.md instruction of a Claude Code bundle (source tool
// "claude-code", a source root, scope "global", Source "CLAUDE.md"): every
// reference to that CLAUDE.md (the source root's CLAUDE.md and, when the
// source root is the home's .claude, ~/.claude/CLAUDE.md and
// $HOME/.claude/CLAUDE.md) in ordinary lines, list items and headings becomes
// the absolute path of AGENTS.md in `targetRoot`. Fenced code, lines indented
// by four spaces or a tab, and quotations (">") are left alone. Any other
// instruction, or a root that cannot be made absolute, leaves `text` as it is.
[[nodiscard]] std::string rewriteImportedClaudeInstruction(std::string_view text,
                                                           const schema::SourceInfo& source,
                                                           const schema::Instruction& in,
                                                           std::string_view targetRoot);

// `line` with every occurrence of `oldPath` that stands as a path of its own
// (delimited on the left by the line start, blank, quote, "(", "[" or "<", on
// the right by the line end, blank, quote, ")", "]", ">", ";", ",", ":", "!",
// "?" or a sentence-ending ".") replaced by `newPath`; other occurrences, such
// as "CLAUDE.md.bak", are kept.
[[nodiscard]] std::string replaceInstructionPath(std::string_view line, std::string_view oldPath,
                                                 std::string_view newPath);

// The start line of a memory's block, line feed included:
// <!-- kestrove-memory:start {"description":...,"id":...,"name":...,"type":...} -->
// with "description" only when it is not empty.
[[nodiscard]] std::string codexMemoryStart(const schema::Memory& m);

}  // namespace ostrivel::writer
