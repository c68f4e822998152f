#pragma once

// The first-setup bundle of the build command: up to five public-profile
// sources asked in a fixed order and merged into one starter bundle, enriched
// by a language model unless told not to, and scrubbed. What the model
// returns is held to the review threshold before it may reach a harness, and
// everything the build leaves out is said, never dropped unseen.

#include <string>
#include <vector>

#include "base/error.hpp"
#include "review/review.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::cli {

struct firstSetupOptions {
  std::string GitHubUser;
  std::string GitHubToken;  // sent to GitHub only; never printed or kept
  std::string FeedURL;
  std::string HNUser;
  std::string DevToUser;
  std::string StackOverflowID;
  std::string ProviderName;  // "anthropic", "openai" or "ollama"
  std::string APIKey;        // empty: the provider's environment variable
  std::string Model;         // empty: the provider's default
  std::string OllamaURL;     // empty: the default local server
  std::string Org;
  std::vector<std::string> Blocklist;
  bool NoSynth = false;
};

// Memories below this confidence are the ones review flags by default; the
// model's output is held to it before a build writes it into a harness.
inline constexpr double kReviewThreshold = review::kDefaultThreshold;

struct FirstSetup {
  // The scrubbed bundle to write: the sources' memories, and of the model's
  // output only the memories at or above `kReviewThreshold`. Its warnings end
  // with `leftOut`.
  schema::Bundle bundle;
  // What the build left out and why, one line each in the order met: a
  // source that failed once something was collected, the parts of a source
  // that failed, the model not asked (no key, an unknown provider) or its
  // answer not used (a failed call), and the model's identity and
  // low-confidence memories held for review.
  std::vector<std::string> leftOut;
  // What the model gave below `kReviewThreshold`, kept for review rather
  // than dropped: its memories with their confidences, and its mission,
  // voice and principles as memories of confidence 0 (review walks
  // memories). Scrubbed like `bundle`; no memories when nothing was held.
  schema::Bundle held;
};

// Errors: "at least one source required: --github, --rss, --hn, --devto, or
// --stackoverflow" when no source is given; "<source>: <cause>" ("github: ",
// "rss: ", "hn: ", "devto: ", "stackoverflow: ") for a source that fails
// before any bundle was collected; "no public signals collected". Nothing
// after the collection fails the build.
[[nodiscard]] Result<FirstSetup> buildFirstSetupBundle(const firstSetupOptions& options);

// The terms of the blocklist file at `path`: its trimmed non-empty lines in
// order. An empty path gives none without touching the disk; a file that
// cannot be read gives its error.
[[nodiscard]] Result<std::vector<std::string>> readBlocklist(const std::string& path);

}  // namespace ostrivel::cli
