#pragma once

// Sanitised snapshots of an assistant's home: inspect (what would be copied
// and what is blocked), plan (a dry run naming the rules that would redact
// each file), apply (write the snapshot: `files/` with a redacted copy of
// every kept file, the manifest `ostrivel-distill.json` and
// `redaction-report.md`) and verify (check a snapshot again). Nothing here
// prints, and nothing is ever written into the source home.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace ostrivel::distill {

inline constexpr std::string_view kManifestName = "ostrivel-distill.json";
inline constexpr std::string_view kReportName = "redaction-report.md";
inline constexpr std::string_view kFilesDir = "files";
inline constexpr std::string_view kManifestVersion = "ostrivel.distill.v1";

// The largest manifest read back, as a verify manifest may be.
inline constexpr std::int64_t kMaxManifestBytes = std::int64_t{512} << 20;
// The largest copy verify reads: a kept file is at most 2 MiB, and its
// redactions can make it longer (a one-byte term becomes a 10-byte marker,
// 12 with quotes), so a copy past 16 times that was not written by apply.
inline constexpr std::int64_t kMaxCopyBytes = std::int64_t{32} << 20;

struct DistillOptions {
  std::string Source;
  std::string Root;
  std::string Out;
  std::string Org;
  std::vector<std::string> Blocklist;
  bool Overwrite = false;
};

struct FileEntry {
  std::string Path;
  std::string SHA256;  // "" in inspect reports
  std::int64_t Bytes = 0;
  std::string Mode;  // four octal digits
  bool Redacted = false;
};

struct BlockedEntry {
  std::string Path;
  std::string Reason;
};

struct InspectReport {
  std::string Root;
  std::string Tool;
  std::vector<FileEntry> Files;
  std::vector<BlockedEntry> Blocked;
  std::int64_t Kestrove = 0;
};

struct PlanEntry {
  std::string Path;
  std::string Action;  // "include" or "block"
  std::int64_t Bytes = 0;
  std::string Reason;
  std::vector<std::string> Redactions;
};

struct Plan {
  std::string SourceTool;
  std::string SourceRoot;
  std::string OutputDir;
  std::vector<PlanEntry> Entries;
  std::int64_t Includes = 0;
  std::int64_t Blocks = 0;
  std::int64_t Redactions = 0;
};

struct RedactionItem {
  std::string Path;
  std::string Rule;
  std::int64_t Matches = 0;
  std::vector<std::int64_t> Lines;
  std::string Reason;
};

struct Manifest {
  std::string Version;
  std::string CreatedAt;  // RFC 3339, UTC
  std::string SourceTool;
  std::string SourceRoot;
  std::vector<FileEntry> Files;
  std::vector<BlockedEntry> Blocked;
  std::vector<RedactionItem> Redactions;
};

struct VerifyProblem {
  std::string Path;
  std::string Rule;  // a problem kind or a secret rule's name
  std::string Detail;
};

struct VerifyReport {
  std::string BundleDir;
  std::string SourceTool;
  std::int64_t FilesChecked = 0;
  std::vector<VerifyProblem> Problems;
  bool OK = false;
};

// Problem kinds of verify.
inline constexpr std::string_view kMissingFile = "missing-file";
inline constexpr std::string_view kShaMismatch = "sha256-mismatch";
inline constexpr std::string_view kUnexpectedFile = "unexpected-file";
// The redaction report is missing or is not a regular file: an apply that
// never finished.
inline constexpr std::string_view kMissingReport = "missing-report";

[[nodiscard]] Result<InspectReport> Inspect(std::string_view source, std::string_view root);

// Reads and redacts every kept file; the output directory is not looked at.
[[nodiscard]] Result<Plan> BuildPlan(const DistillOptions& options);

// Writes the snapshot. Refuses an output directory inside the source root
// and a source root inside the output's files directory, both compared
// lexically and with links resolved, before anything is removed or written.
// Every write below the output directory goes through directories opened
// relative to their parents without following links, and every file is
// written to a temporary name and renamed into place, so a link planted in
// the output directory is replaced, never written through.
[[nodiscard]] Result<Manifest> Apply(const DistillOptions& options);

// Checks a snapshot again. The manifest and the copies are read only as
// regular files, never through a link, each held to its size limit, so a
// snapshot from elsewhere can neither hang verify nor make it read without
// end.
[[nodiscard]] Result<VerifyReport> Verify(std::string_view dir);

// Reads {dir}/ostrivel-distill.json: a regular file, not through a link, at
// most kMaxManifestBytes.
[[nodiscard]] Result<Manifest> ReadManifest(std::string_view dir);

// Whether `path` is `root` or below it, lexically.
[[nodiscard]] bool isInside(std::string_view root, std::string_view path);

// The distinct paths among the manifest's redaction items.
[[nodiscard]] std::int64_t countRedactedFiles(const Manifest& m);

// JSON encodings (two-space indentation, no final newline).
void encode(base::JsonWriter& w, const InspectReport& r);
void encode(base::JsonWriter& w, const Plan& p);
void encode(base::JsonWriter& w, const Manifest& m);
void encode(base::JsonWriter& w, const VerifyReport& r);

// The text of `redaction-report.md` for a finished, sorted manifest.
[[nodiscard]] std::string redactionReport(const Manifest& m);

}  // namespace ostrivel::distill
