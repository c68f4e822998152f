#pragma once

// The environment doctor: which API keys are present (never their values),
// which assistant harnesses sit under the home directory, stray import
// manifests, whether the GitHub and Anthropic APIs answer, and the home's
// free disk space. It only reads: no file is written.

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivel::doctor {

struct HarnessInfo {
  std::string Tool;
  std::string Root;
  bool Exists = true;
  std::int64_t FileSize = 0;  // entries directly in the root, not bytes
  std::string Summary;
};

struct NetworkCheck {
  std::string Name;
  std::string URL;
  bool Reachable = false;
  std::chrono::nanoseconds Latency{0};
  std::string Note;
};

struct Report {
  std::string KestroveVersion;
  std::string RuntimeVersion;
  std::string OS;
  std::string Arch;
  std::string HomeDir;     // empty when unknown
  double DiskFreeGB = -1;  // -1 when unknown
  bool AnthropicKeySet = false;
  bool OpenAIKeySet = false;
  bool GithubTokenSet = false;
  std::vector<HarnessInfo> Harnesses;
  std::vector<std::string> OrphanManifests;
  std::vector<NetworkCheck> NetworkChecks;
  std::vector<std::string> Warnings;
  std::vector<std::string> Errors;

  // The text report, one "\n"-ended line at a time.
  void Print(std::ostream& w) const;
};

// Where the doctor looks. The defaults come from the environment.
struct Settings {
  std::string githubApiUrl;     // OSTRIVEL_GITHUB_API_URL, else https://api.github.com
  std::string anthropicApiUrl;  // OSTRIVEL_ANTHROPIC_API_URL, else https://api.anthropic.com
  std::chrono::milliseconds findDeadline{5000};
  std::chrono::milliseconds httpTimeout{3000};
  // Free space of the home's file system in GiB (`diskFreeGB`).
  std::function<double(const std::string&)> diskFree;
};

[[nodiscard]] Settings settingsFromEnvironment();

// Builds the report; never fails (each problem empties, falsifies or notes
// its own part). `version` is reported as it is given.
[[nodiscard]] Report Run(std::string_view version);
[[nodiscard]] Report Run(std::string_view version, const Settings& settings);

// The report as indented JSON (no final newline): the field names as keys,
// empty lists as null, latencies in integer nanoseconds.
[[nodiscard]] std::string EncodeJson(const Report& report);

// The paths `find` prints for import manifests under `home` (absolute),
// in its order; none when `find` is missing, passes `deadline` or fails.
// An exit status of 1 (a directory it could not read) keeps what it found.
[[nodiscard]] std::vector<std::string> findOrphanManifests(const std::string& home,
                                                           std::chrono::milliseconds deadline);

// The rows for the harness directories found under `home`, in the order
// claude-code, cursor, codex, openclaw.
[[nodiscard]] std::vector<HarnessInfo> detectHarnesses(const std::string& home);

// One HEAD request (redirects followed, at most ten) with `timeout` for the
// whole exchange.
[[nodiscard]] NetworkCheck checkReachable(std::string name, std::string url,
                                          std::chrono::milliseconds timeout);

}  // namespace ostrivel::doctor
