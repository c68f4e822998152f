// The `scrub` command: removes personal data, company data and secrets from a
// bundle file, silently or asking for each change, and writes the result to a
// new file (or, in a dry run, only reports what it would change).

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/fs.hpp"
#include "cli/bundle_file.hpp"
#include "cli/commands.hpp"
#include "cli/flags.hpp"
#include "scrub/interactive.hpp"  // and the engine, scrub/scrub.hpp

namespace ostrivel::cli {
namespace {

// The non-empty trimmed lines of the term file named by flag `flag`, or the
// line that reports why it could not be read.
Result<std::vector<std::string>> readTerms(const std::string& flag, const std::string& path) {
  auto text = base::readFile(path);
  if (!text) return fail(text.error().wrap("error: --" + flag));
  std::vector<std::string> terms;
  for (std::string& line : splitLines(*text)) {
    if (!line.empty()) terms.push_back(std::move(line));
  }
  return terms;
}

}  // namespace

int cmdScrub(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("scrub");
  const std::string& in = fs.stringFlag("in", "", "input bundle");
  const std::string& out = fs.stringFlag("out", "", "output path");
  const std::string& mode = fs.stringFlag(
      "mode", "auto",
      "auto|interactive — auto applies every finding silently; interactive prompts per finding");
  const std::string& org =
      fs.stringFlag("org", "", "organization name to scrub (added to blocklist)");
  const std::string& keepTerms =
      fs.stringFlag("keep-terms", "", "path to newline-delimited list of terms to preserve");
  const std::string& blocklist = fs.stringFlag(
      "blocklist", "",
      "path to newline-delimited list of terms to redact (hostnames, accounts, teammate names)");
  const bool& dryRun =
      fs.boolFlag("dry-run", false, "print findings + proposed actions without writing output");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (in.empty()) {
    io.err << "error: --in required\n";
    return 2;
  }
  if (out.empty() && !dryRun) {
    io.err << "error: --out required (or use --dry-run to preview without writing)\n";
    return 2;
  }
  auto bundle = readJSON(in);
  if (!bundle) {
    io.err << "read failed: " << bundle.error().message << "\n";
    return 1;
  }

  scrub::ScrubOptions options;
  options.Org = org;
  options.Mode = mode;
  // Keep terms first, then the blocklist; an unreadable file ends the
  // command before anything is scrubbed.
  const auto loadTerms = [&](const char* flag, const std::string& path,
                             std::vector<std::string>& terms) {
    if (path.empty()) return true;
    auto read = readTerms(flag, path);
    if (!read) {
      io.err << read.error().message << "\n";
      return false;
    }
    terms = std::move(*read);
    return true;
  };
  if (!loadTerms("keep-terms", keepTerms, options.KeepTerms) ||
      !loadTerms("blocklist", blocklist, options.Blocklist)) {
    return 1;
  }

  scrub::Report report;
  if (!dryRun && mode == "interactive") {
    report = scrub::RunInteractive(*bundle, io.in, io.err, std::move(options));
  } else {
    report = scrub::Run(*bundle, std::move(options));
  }
  scrub::Print(io.err, report);
  io.err.flush();

  if (dryRun) {
    io.out << fmt::format(
        "\nDRY RUN \u2014 {} findings, {} redactions, {} items would be dropped.\n"
        "no files written. Re-run without --dry-run to apply.\n",
        report.Findings, report.Redactions, report.Dropped);
    return 0;
  }
  // The bundle is whole in memory by now, and a regular file at `out` is
  // replaced by rename once the new one is complete, so `out` may name the
  // input: a failed write leaves it as it was.
  std::ostream& status = statusStream(out, io);
  if (auto w = writeJSON(out, *bundle); !w) {
    io.err << "write failed: " << w.error().message << "\n";
    return 1;
  }
  status << fmt::format(
      "scrubbed bundle \u2192 {} ({} findings, {} redactions, {} items dropped)\n", out,
      report.Findings, report.Redactions, report.Dropped);
  return 0;
}

}  // namespace ostrivel::cli
