#pragma once

// Level-0 verification of an imported harness: reads the import manifest a
// writer left at the root and checks, for each of its checks, that the file
// it names is there and holds its recall phrase. Checks without a file are
// deferred. A location that leaves the root is never opened, and a file
// reached through a link that leaves the root is never read: both fail.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "manifest/manifest.hpp"

namespace ostrivel::verify {

struct CheckResult {
  std::string ID;
  std::string Kind;
  std::string Name;
  std::string Location;  // as the manifest wrote it; may be empty
  std::string Status;    // "pass", "fail" or "skip"
  std::string Reason;    // empty for a pass
  bool operator==(const CheckResult&) const = default;
};

struct Result {
  std::string Root;  // as the caller passed it
  std::string TargetTool;
  manifest::Manifest Manifest;
  std::vector<CheckResult> Checks;  // one per manifest check, in its order
  int Passed = 0;
  int Failed = 0;
  int Skipped = 0;
};

// The largest manifest read: an import of a hundred thousand items writes
// some 40 MiB.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{512} << 20;

// Reads root/kestrove-manifest.json and evaluates every check. Errors only
// for the manifest itself: "reading manifest: ..." (missing; not a regular
// file, saying what it is; reached through a link that leaves the root; over
// kMaxManifestBytes) or "parsing manifest: ...".
[[nodiscard]] ostrivel::Result<Result> Run(const std::string& root);

// The text report: counts, then failures, passes and skips, the documented
// degradations and limitations, and the first-run file that runs the deeper
// checks.
void Print(std::ostream& out, const Result& r);

// The result as a JSON object under its field names; the manifest inside
// keeps its own keys; "Checks" is null when there are none.
void Encode(base::JsonWriter& w, const Result& r);

// `text` when it is at most `n` bytes long, else its longest prefix of at
// most n - 1 bytes ending on a whole UTF-8 character, followed by "…".
[[nodiscard]] std::string trunc(std::string_view text, std::size_t n);

// The first-run file the target's writer leaves, named at the end of the report.
[[nodiscard]] std::string_view initHint(std::string_view targetTool);

}  // namespace ostrivel::verify
