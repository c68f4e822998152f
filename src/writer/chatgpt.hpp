#pragma once

// The ChatGPT writer: a bundle laid out as paste-ready files, the layout the
// ChatGPT reader reads back (names and texts in layout/chatgpt.hpp). In write
// order:
//
//   the root                         created first (not in a dry run)
//   CHATGPT-CUSTOM-INSTRUCTIONS.md   the two answers, each cut to 1500 bytes:
//                                    the mission, principles and memory names;
//                                    the agent's and the user's voices
//   CHATGPT-MEMORY.md                one numbered entry per memory, the most
//                                    confident first (when there are memories)
//   CHATGPT-NOT-PORTED.md            the counts of skills, agents, hooks and MCP
//                                    servers (when there are any; best effort)
//   kestrove-manifest.json           the import manifest
//
// Instructions, commands, plugins, agent memories, settings and session
// analytics are not carried; no first-run file is written.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "manifest/manifest.hpp"
#include "schema/bundle.hpp"
#include "writer/policy.hpp"

namespace ostrivel::writer {

// Writes `bundle` as ChatGPT's paste-ready files at `root` ("" is the
// working directory; the root is not made absolute). Runs the strict
// preflight, then writes every file through the write policy under `opts`: a
// dry run creates nothing and lists each file in write order. The first
// failing write ends the write with its error, unchanged (files written
// before it stay); only a failed write of the not-ported note is ignored.
[[nodiscard]] Status WriteChatGPT(const schema::Bundle& bundle, const std::string& root,
                                  const WriteOptions& opts = {});

// `text` when it has at most `max` bytes; else cut at max - 120 bytes (max -
// 20 when that is below 100), moved back to the last blank, tab or line feed
// within 80 bytes before the cut and never into a UTF-8 character, trailing
// white space removed, and followed by two line feeds and the truncation
// marker.
[[nodiscard]] std::string chatgptTrimTo(std::string_view text, std::size_t max);

// The texts of CHATGPT-CUSTOM-INSTRUCTIONS.md and CHATGPT-MEMORY.md for
// `bundle`.
[[nodiscard]] std::string chatgptInstructionsContent(const schema::Bundle& bundle);
[[nodiscard]] std::string chatgptMemoryContent(const schema::Bundle& bundle);

// The manifest's location resolver: "CHATGPT-MEMORY.md" for every memory,
// "" for every other kind.
[[nodiscard]] manifest::LocationResolver chatgptLocationResolver();

}  // namespace ostrivel::writer
