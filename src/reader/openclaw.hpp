#pragma once

// The OpenClaw reader: an OpenClaw home (by default ~/.openclaw) into a
// bundle, each of its files mapped one to one, in this order:
//
//   1. OPENCLAW.md, else CLAUDE.md   the one global instruction ("openclaw-"
//                                    + the lower-cased stem), the whole file
//   2. skills/<dir>/SKILL.md          one skill per directory, with its files
//   3. memory/<stem>.md               one memory per file except MEMORY.md
//   4. agents/<stem>.md               one subagent per file
//   5. mcp.json                       the servers of its "mcpServers" block
//   6. identity distillation          from the identity sections of step 1
//
// Front matter is read with the writers' YAML quoting resolved. The
// first-run skill the OpenClaw writer leaves, unchanged and alone in its
// directory, is the program's own text and is left out. Only regular files
// and links to them are read. The reader never warns: anything missing,
// unreadable or malformed contributes nothing.

#include <string>

#include "base/error.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

// Reads the OpenClaw home at `root` (made absolute first). The only error is
// "abs root: <cause>".
[[nodiscard]] Result<schema::Bundle> ReadOpenClaw(const std::string& root);

}  // namespace ostrivel::reader
