#pragma once

// What the end-to-end `migrate` tests share: the example Claude Code home
// (kExampleClaudeHome, from fixture_homes.hpp), running `ostrivel migrate`
// with its home in a temporary directory, and the counts line a migrate
// prints for what it read, by kind, so the two legs of a migration there and
// back can be compared.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/fixture_homes.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {

// Python helpers for the checks of a written home, to put before a check
// script: `servers_typed(servers)`, whether every server of an "mcpServers"
// object has the types the tools expect (a text name, command and url, args
// a list of texts, env an object of texts), and `written_files(root)`, every
// file below `root` outside .kestrove, relative and sorted.
inline constexpr const char* kPythonHomeHelpers = R"PY(
import os

def servers_typed(servers):
    return all(isinstance(n, str) and
               isinstance(s.get("args", []), list) and
               all(isinstance(a, str) for a in s.get("args", [])) and
               all(isinstance(v, str) for v in s.get("env", {}).values()) and
               isinstance(s.get("command", ""), str) and isinstance(s.get("url", ""), str)
               for n, s in servers.items())

def written_files(root):
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, fs in os.walk(root) for f in fs if ".kestrove" not in d)
)PY";

// `ostrivel migrate <args>` with HOME at tmp/home, run in `cwd` (tmp itself
// when empty).
inline RunResult runMigrate(const TempDir& tmp, std::vector<std::string> args,
                            const std::string& cwd = "") {
  args.insert(args.begin(), "migrate");
  return runOstrivel(args, "", {{"HOME", tmp / "home"}}, cwd.empty() ? tmp.path() : cwd);
}

// The same for `migrate --from <from> --to <to> --src <src> <extra>`.
inline RunResult runMigrate(const TempDir& tmp, const std::string& from, const std::string& to,
                            const std::string& src, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--from", from, "--to", to, "--src", src};
  args.insert(args.end(), extra.begin(), extra.end());
  return runMigrate(tmp, std::move(args));
}

// The counts of the line "read <tool>: <n> <kind>, <n> <kind>, ..." of a
// migrate's standard error, by kind ("skills", "agent memories", ...). A
// missing line, or a part of it that is not "<n> <kind>", fails the test;
// what was counted before is returned.
inline std::map<std::string, int> readCounts(const std::string& err, const std::string& tool) {
  std::map<std::string, int> out;
  std::string line;
  if (!RE2::PartialMatch(err, "(?m)^read " + RE2::QuoteMeta(tool) + ": (.*)$", &line)) {
    ADD_FAILURE() << "no counts line for " << tool << " in:\n" << err;
    return out;
  }
  static const RE2 kCount(R"((\d+) ([a-z]+(?: [a-z]+)*)(?:, |$))");
  re2::StringPiece rest(line);
  int n = 0;
  std::string kind;
  while (RE2::Consume(&rest, kCount, &n, &kind)) out[kind] = n;
  EXPECT_TRUE(rest.empty()) << "not a count: " << rest << " in: " << line;
  return out;
}

// Checks the counts `back` of the second leg of a migration there and back
// against `there`, those of the first: all eight kinds counted, and the same
// counts but for the kinds in `lost`, which the target cannot hold: each is
// counted on the way there and 0 on the way back.
inline void expectCountsBack(const std::map<std::string, int>& there,
                             const std::map<std::string, int>& back,
                             std::initializer_list<std::string> lost) {
  EXPECT_EQ(there.size(), 8u) << "kinds counted on the way there";
  std::map<std::string, int> want = there;
  for (const std::string& kind : lost) {
    const auto it = want.find(kind);
    if (it == want.end() || it->second == 0) {
      ADD_FAILURE() << kind << " is not counted on the way there";
      continue;
    }
    it->second = 0;
  }
  EXPECT_EQ(back, want);
}

}  // namespace ostrivel::testing
