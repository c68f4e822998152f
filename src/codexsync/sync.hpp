#pragma once

// Codex-to-Codex machine sync through a plain transfer directory. Inspect
// lists what would travel and what is held back; export writes a sanitised
// copy of every synced file and a manifest; plan compares a transfer
// directory with a Codex home file by file; apply writes it there, replacing
// a differing file only when told to, and then only after backing it up.
// Nothing here prints.
//
// Transfer directory: {out}/ostrivel-sync.json (the manifest) and
// {out}/files/{path} (the sanitised copies). Plan and apply trust nothing
// in it: each manifest path must be one export could have written (no
// auth.json, hidden files or backups), nothing is read through a link, and
// each copy must match its manifest digest before it replaces anything.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/fs.hpp"
#include "base/time.hpp"
#include "base/write_journal.hpp"
#include "writer/policy.hpp"

namespace ostrivel::codexsync {

inline constexpr std::string_view kManifestVersion = "ostrivel.sync.v1";
inline constexpr std::string_view kManifestName = "ostrivel-sync.json";
// The largest manifest read back: one entry per file of a whole home fits
// many times over.
inline constexpr std::int64_t kMaxManifestBytes = std::int64_t{512} << 20;
inline constexpr std::string_view kFilesDir = "files";

struct FileEntry {
  std::string Path;
  std::string SHA256;  // empty in inspect results
  std::int64_t Bytes = 0;
  std::string Mode;  // four octal digits, "0644"; left out when empty
  bool Redacted = false;
  bool operator==(const FileEntry&) const = default;
};

struct BlockedEntry {
  std::string Path;  // a skipped directory's ends with "/"
  std::string Reason;
  bool operator==(const BlockedEntry&) const = default;
};

struct RedactionItem {
  std::string Path;
  std::string Rule;
  bool operator==(const RedactionItem&) const = default;
};

struct InspectReport {
  std::string Root;
  std::string Tool = "codex";
  std::vector<FileEntry> Files;
  std::vector<BlockedEntry> Blocked;
  std::int64_t Kestrove = 0;
};

struct Manifest {
  std::string Version;
  base::Time CreatedAt;
  std::string SourceTool;
  std::string SourceRoot;
  std::vector<FileEntry> Files;
  std::vector<BlockedEntry> Blocked;
  std::vector<RedactionItem> Redactions;
};

struct PlanEntry {
  std::string Path;
  std::string Action;  // "write", "skip" or "conflict"
  std::int64_t Bytes = 0;
  std::string Reason;  // "identical", "target differs" or empty
};

struct Plan {
  std::string TargetRoot;
  std::vector<PlanEntry> Entries;
  std::int64_t Writes = 0;
  std::int64_t Skips = 0;
  std::int64_t Conflicts = 0;
};

struct ApplyReport {
  codexsync::Plan Plan;
  std::string BackupDir;
  std::int64_t Applied = 0;
};

// `root` made absolute and cleaned lexically; empty means .codex in the home
// directory (relative when there is none). Links are not resolved.
[[nodiscard]] Result<std::string> cleanRoot(const std::string& root);

// The walk shared by inspect and export, in bytewise order of names. A root
// that is a link is followed (dotfile managers link ~/.codex); nothing below
// it is. `visit` gets every synced or blocked entry with its status and the
// open directory that holds it (`dirFd`, valid during the call) and its
// `name` there; a skipped directory comes with its path and a final "/". An
// error of the walk (a missing root, an unreadable directory) or of `visit`
// ends it and is returned.
struct WalkItem {
  std::string rel;
  bool sync = false;
  std::string reason;
  base::FileInfo info;
  int dirFd = -1;
  std::string name;
};
[[nodiscard]] Status walkCodex(const std::string& root,
                               const std::function<Status(const WalkItem&)>& visit);

// Lists the synced files (path, on-disk size, mode, no digest) and the
// blocked entries of the Codex home at `root`. Reads no file content.
[[nodiscard]] Result<InspectReport> InspectCodex(const std::string& root);

// Writes the transfer directory `outDir` from the Codex home at `root` and
// returns its manifest. Errors: "out dir required"; "refusing output
// directory <out> inside the Codex root <root>" (links resolved); the walk's
// and the writes' errors. Files of earlier exports stay; a failed export
// leaves the earlier manifest.
[[nodiscard]] Result<Manifest> ExportCodex(const std::string& root, const std::string& outDir);

// Reads {dir}/ostrivel-sync.json: a regular file, not through a link, at most
// kMaxManifestBytes. Errors: the read's and the decoder's, and "unsupported
// sync manifest <version>".
[[nodiscard]] Result<Manifest> ReadManifest(const std::string& dir);

// Compares the transfer directory `bundleDir` with the Codex home at
// `targetRoot`, entry by entry in manifest order. Errors: those of
// `ReadManifest`; "refusing manifest path <path>: not a path sync exports"
// and "duplicate manifest path <path>"; "read bundle file <path>: ..." and
// "bundle file <path> does not match its manifest digest"; "read target
// <path>: ..." (a link on the way included).
//
// A copy that holds redaction placeholders never puts one where the target
// has a value: a differing target file is a "conflict" only when each
// redacted line can be matched to the target's ("target differs; kept the
// target's live values", written with those lines), else a "skip" that keeps
// the target's file; it is "identical" when the target is the copy with its
// own values. A new file with placeholders is written, its reason telling
// the user to fill them in.
[[nodiscard]] Result<Plan> PlanCodex(const std::string& bundleDir, const std::string& targetRoot);

// Plans, then writes every "write" entry and, with `overwrite`, every
// "conflict" entry after copying the old file to
// {target}/.ostrivel-sync-backups/{stamp}/{path} (a stamp already taken gets
// "-1", "-2", ... so no earlier backup is replaced). Each copy's digest is
// checked again before it is written. Errors: those of `PlanCodex`; "<n>
// conflicts; rerun plan, then use --overwrite to replace conflicting files"
// (nothing written); "target <path> appeared after the plan"; the writes'
// errors (files written before stay). `beforeWrite`, when given, is called
// with the plan just before the first byte is written (the caller's check
// of the write and its rollback snapshot); an error it returns ends the
// apply with nothing written. Every change is recorded in `journal`, when
// given, so that the caller can undo a write that fails part-way.
[[nodiscard]] Result<ApplyReport> ApplyCodex(
    const std::string& bundleDir, const std::string& targetRoot, bool overwrite,
    const std::function<Status(const Plan&)>& beforeWrite = {},
    base::WriteJournal* journal = nullptr);

// The files an apply of `plan` writes, as the dry run of a write lists them
// (for `writer::preflightWrite`): every entry, those left as they are with
// no bytes, and the backup of each conflicting file.
[[nodiscard]] std::vector<writer::DryRunEntry> plannedWrites(const Plan& plan);

// JSON of the records as the commands print them and export writes the
// manifest: two-space indentation, no final line feed.
[[nodiscard]] std::string encodeInspectReport(const InspectReport& r);
[[nodiscard]] std::string encodeManifest(const Manifest& m);
[[nodiscard]] std::string encodePlan(const Plan& p);

}  // namespace ostrivel::codexsync
