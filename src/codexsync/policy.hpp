#pragma once

// What of a Codex home may travel to another machine, and how its content is
// sanitised first. The policy and the rules are fixed: no configuration, no
// term list, no allowlist beyond what is written here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivel::codexsync {

// Reasons a file or directory is held back.
inline constexpr std::string_view kUnsafePath = "unsafe relative path";
inline constexpr std::string_view kTooLarge = "too large for harness sync";
inline constexpr std::string_view kMachineLocal = "machine-local, auth, session, or history state";
inline constexpr std::string_view kHiddenFile = "hidden/local file";
inline constexpr std::string_view kHiddenDir = "hidden/local directory";

// The largest file that travels.
inline constexpr std::int64_t kMaxSyncBytes = 4'194'304;

// Where apply keeps the files it replaced, below the target root. Hidden, so
// later inspects and exports never carry it.
inline constexpr std::string_view kBackupsDir = ".ostrivel-sync-backups";

// Whether the walk must stay out of the directory at `rel` (relative to the
// root, "/"-separated, no final "/"): a hidden one (but ".codex" right below
// the root), or "sessions", "logs", "cache" or "tmp" right below the root, in
// any letter case.
[[nodiscard]] bool skipDir(std::string_view rel);

// The reason listed for a directory `skipDir` keeps the walk out of.
[[nodiscard]] std::string_view skipDirReason(std::string_view rel);

struct Classification {
  std::string path;
  bool sync = false;
  std::string reason;  // empty with `sync` false: ignored, listed nowhere
};

// The outcome for the regular file at `rel` of `size` bytes; the first test
// that fires decides: ".." anywhere in the path, a path that is not valid
// UTF-8 (the manifest could not name it), or one holding a control character
// (a line feed, an escape: no file of a harness is named so, and a listing
// would print it), is unsafe; above the size limit is
// too large; "session", "history", "auth", "token", "credential",
// "keychain" in the lower-cased path, or a ".log", ".sqlite" or ".db" end, is
// machine-local; a last element starting with "." is hidden; AGENTS.md,
// config.toml, codex-mcp.json, SPECIALIST-AGENT-LIFECYCLE.md at the root and
// anything below skills/, prompts/, agent-memory/ and
// kestrove-marketplace/plugins/ (case-sensitive) is synced; the rest is
// ignored.
[[nodiscard]] Classification classify(std::string_view rel, std::int64_t size);

// Whether a path named by a manifest is one an export could have written: a
// relative "/"-separated path with no empty, "." or ".." element, under no
// directory `skipDir` refuses, that `classify` syncs (at size 0). Apply and
// plan trust nothing else in a transfer directory.
[[nodiscard]] bool syncablePath(std::string_view rel);

struct ScrubResult {
  std::string content;
  std::vector<std::string> rules;  // that changed it, in the order met, each once
};

// The name a redaction is recorded under in a transfer's manifest for the
// secret `text[start, end)` that row `row` of the credential table found:
// one of "private-key-block", "stripe-secret", "stripe-webhook",
// "anthropic-key", "openai-key", "github-token", "slack-token",
// "aws-access-key", "op-service-account" and "secret-setting" (a line
// "name = value" whose name holds api key, token, secret, password or
// credential) when the secret is of that kind, else the row's id.
[[nodiscard]] std::string syncRedactionRule(std::string_view row, std::string_view text,
                                            std::size_t start, std::size_t end);

// Sanitises one file's bytes with the shared credential matcher: each
// secret's own characters become "<REDACTED>", everything around it stays.
// `rules` names what replaced something (`syncRedactionRule`).
[[nodiscard]] ScrubResult scrubBytes(std::string_view content);

}  // namespace ostrivel::codexsync
