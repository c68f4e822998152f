#pragma once

// The Markdown documents a Codex import leaves for the user and the target
// agent: the port health report, the validation prompts, the specialist
// agent lifecycle and the Claude settings note. The builders are pure; the
// write functions put each document at the root through the write policy,
// and the frame ignores their results.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "manifest/manifest.hpp"
#include "schema/bundle.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::writer {

// The plural label of a check kind: "MCP servers", "memories", "agent
// memories", "agent lifecycle", "hook smoke test"; any other kind with "_"
// turned into " " and "s" appended.
[[nodiscard]] std::string healthKindLabel(std::string_view kind);

[[nodiscard]] std::string codexPortHealthReport(const schema::Bundle& bundle,
                                                const manifest::Manifest& manifest,
                                                bool skipPlatformConfig);
[[nodiscard]] std::string codexValidationPrompts(const schema::Bundle& bundle,
                                                 bool skipPlatformConfig);
[[nodiscard]] std::string codexSpecialistLifecycleDoc(const schema::Bundle& bundle);
[[nodiscard]] std::string codexSettingsNote(const schema::Bundle& bundle);

// Whether the bundle's raw settings (other than "mcpServers" alone, whose
// servers go to config.toml) or permissions object has a key: when the
// settings note is written.
[[nodiscard]] bool codexHasSettingsToNote(const schema::Bundle& bundle);

// Frame order 13: CLAUDE-SETTINGS-NOT-PORTED.md, written only when
// `codexHasSettingsToNote`. Result ignored by the frame.
Status writeCodexSettingsNote(TargetRoot& target, const schema::Bundle& bundle);

// Frame order 15: SPECIALIST-AGENT-LIFECYCLE.md, written only when the
// bundle has agents. Result ignored by the frame.
Status writeCodexLifecycleDoc(TargetRoot& target, const schema::Bundle& bundle);

// Frame orders 17 and 18: KESTROVE-PORT-HEALTH.md (from the manifest just
// built), then KESTROVE-VALIDATION-PROMPTS.md; the second is written even
// when the first fails. Result (the first failure) ignored by the frame.
Status writeCodexReports(TargetRoot& target, const schema::Bundle& bundle,
                         const manifest::Manifest& manifest);

}  // namespace ostrivel::writer
