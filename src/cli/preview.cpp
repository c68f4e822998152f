// The preview command: whether a move between the two main tools, or a first
// setup from a GitHub profile, would work on this machine. Writes nothing.

#include <chrono>
#include <filesystem>
#include <string>

#include "base/http.hpp"
#include "base/strings.hpp"
#include "bootstrap/client.hpp"
#include "cli/commands.hpp"
#include "cli/flags.hpp"
#include "cli/main_tools.hpp"
#include "cli/tools.hpp"
#include "cli/version.hpp"

namespace ostrivel::cli {

namespace {

// True when the profile answers 200. No token is ever sent; a name that could
// leave the path segment, or any failure (the 8 s time-out included), is
// false.
bool githubProfileExists(std::string_view name) {
  // The "@" is dropped before the blanks are trimmed, so "@octo " is looked up as "octo", and a
  // bare "@" ends up empty and is refused without a request.
  if (name.starts_with("@")) name.remove_prefix(1);
  name = base::trimSpace(name);
  if (name.empty() || name.find_first_of("/ \t\r\n") != std::string_view::npos) return false;
  base::HttpOptions opts;
  opts.timeout = std::chrono::seconds(8);
  base::HttpRequest req;
  req.url = bootstrap::githubBaseURL() + "/users/" + base::escapePathSegment(name);
  req.headers = {{"User-Agent", "ostrivel-preview/" + std::string(programVersion), false}};
  auto resp = base::HttpClient(opts).send(req);
  return resp && resp->status == 200;
}

// Uses the error_code overload, so a root that can't be examined reads as "not found yet" instead
// of throwing. The result is printed and has no effect on the exit code.
void printTargetPresence(std::string_view tool, Io& io) {
  std::error_code ec;
  const bool found = std::filesystem::is_directory(defaultRootForTarget(tool, ""), ec) && !ec;
  io.out << toolDisplayName(tool) << (found ? " found.\n" : " not found yet.\n");
}

const char* yesNo(bool v) {
  return v ? "yes" : "no";
}

}  // namespace

int cmdPreview(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("preview");
  bool& build = fs.boolFlag("build", false,
                            "preview building a first setup instead of moving an existing setup");
  std::string& from = fs.stringFlag("from", "", "source tool for move preview (claude-code|codex)");
  std::string& to = fs.stringFlag("to", "", "target tool (claude-code|codex)");
  std::string& github = fs.stringFlag("github", "", "GitHub username for build preview");
  // The references above point at storage that parsing fills in, so their values mean nothing
  // before this line.
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (to.empty()) {
    io.err << "error: --to required\n";
    return 2;
  }
  if (!isV1Tool(to)) {
    io.err << "error: --to must be claude-code or codex\n";
    return 2;
  }

  // Giving --github is enough to choose the build preview, even without --build. In this branch
  // --from is neither required nor checked.
  if (build || !github.empty()) {
    if (github.empty()) {
      io.err << "error: --github required for build preview\n";
      return 2;
    }
    const bool found = githubProfileExists(github);
    io.out << "Ostrivel preview\n\n";
    io.out << (found ? "GitHub profile found.\n" : "GitHub profile not found.\n");
    printTargetPresence(to, io);
    io.out << "\nFirst setup supported: " << yesNo(found) << "\n";
    io.out << "Existing setup can be kept: yes\n";
    io.out << "Original files will not be changed.\n";
    // Exit codes: 0 when the step would work, 1 when it would not, and 2 for a usage error.
    return found ? 0 : 1;
  }

  if (from.empty()) {
    io.err << "error: --from required for move preview\n";
    return 2;
  }
  if (!isV1Tool(from)) {
    io.err << "error: --from must be claude-code or codex\n";
    return 2;
  }
  // Two valid but equal tools, such as codex to codex, are not a usage error: the report is
  // printed with "Move supported: no" and the exit code is 1. Whether either tool was found does
  // not change that.
  const bool differ = from != to;
  io.out << "Ostrivel preview\n\n";
  printTargetPresence(from, io);
  printTargetPresence(to, io);
  io.out << "\nMove supported: " << yesNo(differ) << "\n";
  io.out << "Existing setup can be kept: yes\n";
  io.out << "Original files will not be changed.\n";
  return differ ? 0 : 1;
}

}  // namespace ostrivel::cli
