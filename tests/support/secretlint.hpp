#pragma once

// secretlint with its recommended rule preset, pinned by
// tests/secretlint/package-lock.json and installed by scripts/setup: a
// credential scanner that is not ours, run over what a test wrote.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/files.hpp"
#include "support/shell.hpp"

namespace ostrivel::testing {

inline std::filesystem::path secretlintBinary() {
  return std::filesystem::path(OSTRIVEL_SOURCE_DIR) /
         "tests/secretlint/node_modules/.bin/secretlint";
}

struct SecretlintRun {
  bool ran = false;
  std::string error;                  // why it did not run
  std::vector<std::string> findings;  // "file: rule: message", one each
};

// Our redaction placeholders as a placeholder secretlint knows: it takes
// "postgres://u:<REDACTED>@db" for a password, "postgres://u:***@db" for
// none. Nothing else of the text changes.
// A JSON document may write the placeholder's brackets as \u escapes.
inline std::string secretlintPlaceholders(std::string text) {
  for (const auto& [open, close] : {std::pair<std::string_view, std::string_view>{"<REDACTED", ">"},
                                    {"\\u003cREDACTED", "\\u003e"}}) {
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
      const std::size_t end = text.find(close, at);
      if (end == std::string::npos) break;
      text.replace(at, end + close.size() - at, "***");
    }
  }
  return text;
}

// What secretlint finds in every file below `dir`. Its configuration is
// written beside `dir`, so that it reads no file of ours.
inline SecretlintRun runSecretlint(const std::filesystem::path& dir) {
  SecretlintRun run;
  const std::filesystem::path bin = secretlintBinary();
  if (!std::filesystem::exists(bin)) {
    run.error = bin.string() + " is missing: run scripts/setup";
    return run;
  }
  const std::filesystem::path rc =
      dir.parent_path() / (dir.filename().string() + ".secretlintrc.json");
  writeFile(rc, R"({"rules": [{"id": "@secretlint/secretlint-rule-preset-recommend"}]})");
  const std::filesystem::path out =
      dir.parent_path() / (dir.filename().string() + ".secretlint.json");
  const ShellResult r =
      shell(shellQuote(bin.string()) + " --secretlintrc " + shellQuote(rc.string()) +
                " --format json --no-gitignore --output " + shellQuote(out.string()) + " " +
                shellQuote(dir.string() + "/**/*"),
            true);
  // 0: nothing found, 1: findings; anything else is a failure to run.
  if (r.status != 0 && r.status != 1) {
    run.error = "secretlint exited " + std::to_string(r.status) + ": " + r.out;
    return run;
  }
  const auto doc = nlohmann::json::parse(readFile(out), nullptr, false);
  if (!doc.is_array()) {
    run.error = "secretlint wrote no JSON report: " + r.out;
    return run;
  }
  run.ran = true;
  for (const auto& file : doc) {
    const std::string path = file.value("filePath", "");
    if (!file.contains("messages")) continue;
    for (const auto& m : file["messages"]) {
      run.findings.push_back(std::filesystem::relative(path, dir).string() + ": " +
                             m.value("ruleId", "") + ": " + m.value("message", ""));
    }
  }
  return run;
}

}  // namespace ostrivel::testing
