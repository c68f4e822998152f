// The `diff` and `verify` commands: two read-only checks that print text or
// JSON and signal a negative result through the exit code.

#include <string>
#include <vector>

#include "base/json.hpp"
#include "cli/bundle_file.hpp"
#include "cli/commands.hpp"
#include "cli/flags.hpp"
#include "diff/diff.hpp"
#include "verify/verify.hpp"

namespace ostrivel::cli {

int cmdDiff(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("diff");
  const std::string& a = fs.stringFlag("a", "", "first bundle (before / source)");
  const std::string& b = fs.stringFlag("b", "", "second bundle (after / target)");
  const bool& exitCode =
      fs.boolFlag("exit-code", false, "exit non-zero when any differences exist (for CI gates)");
  const bool& json = fs.boolFlag("json", false, "emit machine-readable JSON instead of human text");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (a.empty() || b.empty()) {
    io.err << "error: --a and --b required\n";
    return 2;
  }
  auto bundleA = readJSON(a);
  if (!bundleA) {
    io.err << "read A: " << bundleA.error().message << "\n";
    return 1;
  }
  auto bundleB = readJSON(b);
  if (!bundleB) {
    io.err << "read B: " << bundleB.error().message << "\n";
    return 1;
  }
  const diff::Result result = diff::Compute(*bundleA, *bundleB);
  const bool clean = diff::IsClean(result);
  if (json) {
    std::string text;
    base::JsonWriter w(text);
    diff::Encode(w, result);
    io.out << text << "\n";
  } else {
    diff::Print(io.out, result);
    if (clean) io.out << "\nNo differences detected.\n";
  }
  return exitCode && !clean ? 1 : 0;
}

int cmdVerify(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("verify");
  const std::string& root = fs.stringFlag(
      "root", "", "target-tool root (the directory where kestrove-manifest.json lives)");
  const bool& json = fs.boolFlag("json", false, "emit machine-readable JSON instead of human text");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (root.empty()) {
    io.err << "error: --root required\n";
    return 2;
  }
  auto result = verify::Run(root);
  if (!result) {
    io.err << "verify: " << result.error().message << "\n";
    return 1;
  }
  if (json) {
    std::string text;
    base::JsonWriter w(text);
    verify::Encode(w, *result);
    io.out << text << "\n";
  } else {
    verify::Print(io.out, *result);
  }
  return result->Failed > 0 ? 1 : 0;
}

}  // namespace ostrivel::cli
