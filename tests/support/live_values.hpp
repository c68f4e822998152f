#pragma once

// Helpers of the tests that push a harness with redacted credentials onto a
// machine of the same tool that has keys of its own: fake keys, the places a
// plan line says it kept, and independent readers of the files written.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/python.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {

// Fake credentials that look random to the scanner: letters of both cases
// and digits, from a fixed seed so that a failure can be run again. The
// vendor prefixes are put together at run time.
class FakeKeys {
 public:
  explicit FakeKeys(std::uint32_t seed) : rng_(seed) {}

  std::string chars(std::size_t n) {
    static constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
    static constexpr std::string_view kDigit = "0123456789";
    static constexpr std::string_view kAll =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += kAll[rng_() % kAll.size()];
    // One of each kind whatever the draw gave.
    if (n >= 3) {
      out[rng_() % (n / 3)] = kUpper[rng_() % kUpper.size()];
      out[n / 3 + rng_() % (n / 3)] = kLower[rng_() % kLower.size()];
      out[2 * (n / 3) + rng_() % (n / 3)] = kDigit[rng_() % kDigit.size()];
    }
    return out;
  }
  std::string openAiProject() { return std::string("sk-") + "proj-" + chars(48); }
  std::string githubToken() { return std::string("gh") + "p_" + chars(36); }
  std::string awsKeyId() {
    static constexpr std::string_view kUpperDigit = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out = std::string("AK") + "IA";
    for (int i = 0; i < 16; ++i) out += kUpperDigit[rng_() % kUpperDigit.size()];
    return out;
  }

 private:
  std::mt19937 rng_;
};

// The places a plan line says it kept the target's values of.
inline std::vector<std::string> keptPlaces(const std::string& line) {
  static const std::string kMarker = "kept the target's live values: ";
  std::vector<std::string> out;
  const auto at = line.find(kMarker);
  if (at == std::string::npos) return out;
  std::string rest = line.substr(at + kMarker.size());
  rest = rest.substr(0, rest.find_first_of(";)"));
  std::istringstream list(rest);
  for (std::string place; std::getline(list, place, ',');) {
    out.push_back(place.substr(place.find_first_not_of(' ')));
  }
  return out;
}

// Every file below `root` that holds a redaction placeholder.
inline std::vector<std::string> filesWithPlaceholders(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& [rel, what] : describeTree(root)) {
    if (what.find("<REDACTED") != std::string::npos) out.push_back(rel);
  }
  return out;
}

// Read with python3; a member a test looks up that is not there reads as
// null (the documents are not const for that).
inline nlohmann::json parsedJsonOf(const TempDir& dir, const std::string& path) {
  return runPythonJson(dir, "import json, sys\nprint(json.dumps(json.load(open(sys.argv[1]))))\n",
                       {path});
}

inline nlohmann::json parsedTomlOf(const TempDir& dir, const std::string& path) {
  return runPythonJson(
      dir, "import json, sys, tomllib\nprint(json.dumps(tomllib.load(open(sys.argv[1], 'rb'))))\n",
      {path});
}

}  // namespace ostrivel::testing
