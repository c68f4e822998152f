// The `distill` command group: inspect, plan, apply and verify a sanitised
// snapshot of an assistant's home, printed as text or JSON.

#include "distill/distill.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "cli/bundle_file.hpp"
#include "cli/commands.hpp"
#include "cli/flags.hpp"
#include "cli/root_lock.hpp"
#include "distill/policy.hpp"

namespace ostrivel::cli {

namespace {

constexpr const char* kSourceHelp = "source harness: claude|codex|cursor";
constexpr const char* kRootHelp = "source root (default depends on --source)";

template <class T>
void printJson(Io& io, const T& value) {
  std::string text;
  base::JsonWriter w(text);
  distill::encode(w, value);
  io.out << text << "\n";
}

// The term file of --blocklist, by the term-list rule.
Result<std::vector<std::string>> loadBlocklist(const std::string& path) {
  return readLinesIfSet(path);
}

int cmdDistillInspect(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("distill inspect");
  const std::string& source = fs.stringFlag("source", "claude", kSourceHelp);
  const std::string& root = fs.stringFlag("root", "", kRootHelp);
  const bool& json = fs.boolFlag("json", false, "emit JSON report");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  auto report = distill::Inspect(source, root);
  if (!report) {
    io.err << "distill inspect failed: " << report.error().message << "\n";
    return 1;
  }
  if (json) {
    printJson(io, *report);
    return 0;
  }
  io.out << fmt::format("Distill inspect: {} ({})\n", report->Root, report->Tool);
  io.out << fmt::format("kestrove files: {}\n", report->Files.size());
  io.out << fmt::format("blocked local/auth/session files: {}\n", report->Blocked.size());
  for (const distill::FileEntry& f : report->Files) {
    io.out << fmt::format("  KEEP   {:8d} B  {}\n", f.Bytes, f.Path);
  }
  for (const distill::BlockedEntry& b : report->Blocked) {
    io.out << fmt::format("  BLOCK            {} ({})\n", b.Path, b.Reason);
  }
  return 0;
}

void printDistillPlan(Io& io, const distill::Plan& plan) {
  io.out << fmt::format("Distill plan: {} → {}\n", plan.SourceRoot, plan.OutputDir);
  io.out << fmt::format("includes={} blocks={} redaction-rules={}\n", plan.Includes, plan.Blocks,
                        plan.Redactions);
  for (const distill::PlanEntry& e : plan.Entries) {
    std::string action = e.Action;
    std::transform(action.begin(), action.end(), action.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::string line = fmt::format("  {:<8}", action);
    line += e.Bytes < 1 ? fmt::format(" {:>10}", "") : fmt::format(" {:8d} B", e.Bytes);
    line += "  " + e.Path;
    if (!e.Reason.empty()) line += " (" + e.Reason + ")";
    if (!e.Redactions.empty()) line += fmt::format(" [redact: {}]", fmt::join(e.Redactions, ","));
    io.out << line << "\n";
  }
}

struct PlanFlags {
  const std::string* source;
  const std::string* root;
  const std::string* out;
  const std::string* org;
  const std::string* blocklist;
};

PlanFlags definePlanFlags(FlagSet& fs) {
  return {&fs.stringFlag("source", "claude", kSourceHelp), &fs.stringFlag("root", "", kRootHelp),
          &fs.stringFlag("out", "", "output bundle directory"),
          &fs.stringFlag("org", "", "organization/company term to redact"),
          &fs.stringFlag("blocklist", "", "newline-delimited terms to redact")};
}

int cmdDistillPlan(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("distill plan");
  const PlanFlags f = definePlanFlags(fs);
  const bool& json = fs.boolFlag("json", false, "emit JSON plan");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (f.out->empty()) {
    io.err << "error: --out required\n";
    return 2;
  }
  auto terms = loadBlocklist(*f.blocklist);
  if (!terms) {
    io.err << "read blocklist: " << terms.error().message << "\n";
    return 1;
  }
  auto plan = distill::BuildPlan({*f.source, *f.root, *f.out, *f.org, std::move(*terms), false});
  if (!plan) {
    io.err << "distill plan failed: " << plan.error().message << "\n";
    return 1;
  }
  if (json) {
    printJson(io, *plan);
    return 0;
  }
  printDistillPlan(io, *plan);
  io.out << "\nplan only. Re-run `distill apply` to write the sanitized local bundle.\n";
  return 0;
}

int cmdDistillApply(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("distill apply");
  const PlanFlags f = definePlanFlags(fs);
  const bool& overwrite =
      fs.boolFlag("overwrite", false, "replace an existing distill bundle at --out after review");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (f.out->empty()) {
    io.err << "error: --out required\n";
    return 2;
  }
  auto terms = loadBlocklist(*f.blocklist);
  if (!terms) {
    io.err << "read blocklist: " << terms.error().message << "\n";
    return 1;
  }
  // The output directory is replaced by an exchange of two names, which
  // the lock survives: it is taken again of the directory that stands at
  // --out once the one waited for is no longer there.
  RootLockOptions locking;
  locking.recover = false;
  const auto lock = lockWriteRoot(io, "distill apply failed: ", *f.out, true, locking);
  if (!lock) return 1;
  auto m = distill::Apply({*f.source, *f.root, *f.out, *f.org, std::move(*terms), overwrite});
  if (!m) {
    io.err << "distill apply failed: " << m.error().message << "\n";
    return 1;
  }
  // A name no copy may carry is held back, and named so the user can
  // rename the file.
  for (const distill::BlockedEntry& b : m->Blocked) {
    if (b.Reason == distill::kUnsafePathReason) {
      io.err << "warning: held back " << base::quote(b.Path) << ": " << b.Reason << "\n";
    }
  }
  io.out << fmt::format("distilled {} harness: {} files → {}\n", m->SourceTool, m->Files.size(),
                        *f.out);
  io.out << fmt::format("blocked local/auth/session files: {}\n", m->Blocked.size());
  io.out << fmt::format("redacted files: {}\n", distill::countRedactedFiles(*m));
  io.out << "wrote ostrivel-distill.json and redaction-report.md\n";
  io.out << "next: run `ostrivel distill verify --bundle <dir>` before copying or committing the "
            "bundle.\n";
  return 0;
}

int cmdDistillVerify(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("distill verify");
  const std::string& bundle = fs.stringFlag("bundle", "", "distill bundle directory");
  const bool& json = fs.boolFlag("json", false, "emit JSON report");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (bundle.empty()) {
    io.err << "error: --bundle required\n";
    return 2;
  }
  auto report = distill::Verify(bundle);
  if (!report) {
    io.err << "distill verify failed: " << report.error().message << "\n";
    return 1;
  }
  if (json) {
    printJson(io, *report);
    return report->OK ? 0 : 1;
  }
  io.out << fmt::format("Distill verify: {} ({})\n", report->BundleDir, report->SourceTool);
  io.out << fmt::format("files checked: {}\n", report->FilesChecked);
  if (report->OK) {
    io.out << "ok: no remaining built-in secret patterns or integrity problems found\n";
    return 0;
  }
  io.out << fmt::format("problems: {}\n", report->Problems.size());
  for (const distill::VerifyProblem& p : report->Problems) {
    io.out << fmt::format("  FAIL   {} ({}", p.Path, p.Rule);
    if (!p.Detail.empty()) io.out << ": " << p.Detail;
    io.out << ")\n";
  }
  return 1;
}

}  // namespace

int cmdDistill(const std::vector<std::string>& args, Io& io) {
  if (args.empty()) {
    io.err << "usage: ostrivel distill inspect|plan|apply|verify\n";
    return 2;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  const std::string& word = args.front();
  if (word == "inspect") return cmdDistillInspect(rest, io);
  if (word == "plan") return cmdDistillPlan(rest, io);
  if (word == "apply") return cmdDistillApply(rest, io);
  if (word == "verify") return cmdDistillVerify(rest, io);
  io.err << "unknown distill command " << base::quote(word)
         << " (try: inspect, plan, apply, verify)\n";
  return 2;
}

}  // namespace ostrivel::cli
