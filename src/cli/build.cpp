// The build command: a first harness for Claude Code or Codex made from
// public activity. Builds the first-setup bundle, snapshots the target root,
// writes the bundle with the target's writer and leaves the validation
// checklist in the root.

#include "cli/build.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/interrupt.hpp"
#include "base/path.hpp"
#include "cli/bundle_file.hpp"
#include "cli/commands.hpp"
#include "cli/dry_run.hpp"
#include "cli/first_setup.hpp"
#include "cli/flags.hpp"
#include "cli/interrupts.hpp"
#include "cli/main_tools.hpp"
#include "cli/root_lock.hpp"
#include "cli/target_guard.hpp"
#include "cli/tools.hpp"
#include "schema/bundle_json.hpp"
#include "synthesize/provider.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::cli {

namespace {

// Swaps characters one for one, so the length stays the same and "a\r\nb" becomes "a" and "b" with
// two blanks between. Without it, a line break inside a warning would end its bullet in the
// checklist and the rest could read as Markdown of its own.
std::string oneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

}  // namespace

// Builds the text in memory only; writeBuildValidationFile puts it on disk. The optional sections
// are left out whole, heading included, when they would be empty.
std::string buildValidationText(std::string_view toolKey, const schema::Bundle& bundle,
                                std::size_t heldItems) {
  std::string text =
      "# Ostrivel Validation\n\n"
      "This setup was generated from public signals. Your original source files were not "
      "changed.\n\n"
      "Ask your agent to review this file after import and correct anything that does not match "
      "how you want it to work.\n\n"
      "## Check\n\n"
      "- Identity and voice match you.\n"
      "- Rules are useful instead of over-specific.\n"
      "- Low-confidence memories are treated as drafts.\n"
      "- Company-private details are absent.\n"
      "- The target harness loads without errors.\n\n"
      "## Source\n\n";
  text += fmt::format("- Target: {}\n", toolDisplayName(toolKey));
  if (!bundle.Source.Tool.empty()) text += fmt::format("- Source: {}\n", bundle.Source.Tool);
  if (heldItems > 0) {
    // The count drives both the plural and the verb: 1 gives "1 item ... is kept", 2 gives "2
    // items ... are kept". The file name appears twice, once as the place and once in the command
    // to run.
    text += fmt::format(
        "\n## Held for review\n\n"
        "- {} item{} the model gave below confidence {} (its mission, voice and principles "
        "count as 0) {} kept in {} beside this file, not in the harness. Run `ostrivel review "
        "--in {}` to keep or drop each, then carry what you keep over by hand.\n",
        heldItems, heldItems == 1 ? "" : "s", kReviewThreshold, heldItems == 1 ? "is" : "are",
        kReviewFileName, kReviewFileName);
  }
  if (!bundle.Warnings.empty()) {
    text += "\n## Warnings\n\n";
    for (const auto& w : bundle.Warnings) text += fmt::format("- {}\n", oneLine(w));
  }
  return text;
}

Status writeBuildValidationFile(const std::string& root, std::string_view toolKey,
                                const schema::Bundle& bundle, writer::WritePolicy policy,
                                std::size_t heldItems, writer::KeptFiles* kept) {
  // Refused before a TargetRoot is made from it, so an empty path never reaches the writer.
  if (root.empty()) return fail("target root is empty");
  writer::WriteOptions options;
  options.Policy = policy;
  options.Kept = kept;
  writer::TargetRoot target(root, options);
  // The empty relative path stands for the root itself, which has to exist before the checklist
  // can be written into it.
  TRY(target.makeDirs(""));
  const std::string text = buildValidationText(toolKey, bundle, heldItems);
  // Merge is the one policy that goes through the policy-aware write; strict and overwrite both
  // fall through to the replacement below.
  if (policy == writer::WritePolicy::Merge) {
    TRY(writer::writeFileWithPolicy(target, kValidationFileName, text, writer::kFileMode));
    return {};
  }
  return writer::replaceFile(target, kValidationFileName, text, writer::kFileMode);
}

Status writeBuildReviewFile(const std::string& root, const schema::Bundle& held) {
  if (root.empty()) return fail("target root is empty");
  // Encoded before the root is touched, so a bundle that cannot be encoded creates no directory
  // and leaves an earlier review file alone.
  TRY_ASSIGN(const std::string bytes, schema::encodeBundle(held));
  writer::WriteOptions options;
  options.Policy = writer::WritePolicy::Overwrite;
  writer::TargetRoot target(root, options);
  TRY(target.makeDirs(""));
  // Readable and writable by the owner alone, unlike the checklist, which uses the writer's
  // ordinary file mode.
  return writer::replaceFile(target, kReviewFileName, bytes, 0600);
}

// Checks the arguments, builds the bundle, then locks, guards, snapshots and writes the root, and
// adds the two notes last. Bad values for the target or policy return 2 and failures while working
// return 1; the snapshot and write helpers supply their own codes.
int cmdBuild(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("build");
  const std::string& to = fs.stringFlag("to", "", "target tool (claude-code|codex)");
  const std::string& root = fs.stringFlag("root", "", "target harness root (defaults per tool)");
  const std::string& policyText = fs.stringFlag(
      "policy", "merge",
      "merge|overwrite|strict: merge keeps existing files and only adds missing files");
  const std::string& github = fs.stringFlag("github", "", "GitHub username");
  const std::string& githubToken =
      fs.stringFlag("github-token", "", "optional PAT for higher rate limits");
  const std::string& rss = fs.stringFlag("rss", "", "RSS/Atom feed URL");
  const std::string& hn = fs.stringFlag("hn", "", "Hacker News username");
  const std::string& devto = fs.stringFlag("devto", "", "DEV community username");
  const std::string& stackoverflow =
      fs.stringFlag("stackoverflow", "", "Stack Overflow numeric user_id");
  const std::string& provider =
      fs.stringFlag("provider", "anthropic", "synthesis provider: anthropic|openai|ollama");
  const std::string& apiKey =
      fs.stringFlag("api-key", "", "provider API key; ignored for provider=ollama");
  const std::string& model = fs.stringFlag("model", "", "override synthesis model");
  const std::string& ollamaURL =
      fs.stringFlag("ollama-url", std::string(synthesize::kDefaultOllamaURL), "Ollama server URL");
  const std::string& org =
      fs.stringFlag("org", "", "organization name to scrub from the generated setup");
  const std::string& blocklist = fs.stringFlag("blocklist", "", "newline-delimited blocklist file");
  const bool& noSynth = fs.boolFlag("no-synth", false, "skip LLM synthesis");
  const std::string& out = fs.stringFlag("out", "", "optional bundle copy for audit/debugging");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);
  // Lives until the command returns, so the handlers cover the building of the bundle as well as
  // the writes.
  const InterruptHandlers interrupts;

  // Tested ahead of the tool check so that a missing flag gets its own message instead of the one
  // about supported tools.
  if (to.empty()) {
    io.err << "error: --to required\n";
    return 2;
  }
  if (!isV1Tool(to)) {
    io.err << "error: build currently supports --to claude-code or --to codex\n";
    return 2;
  }
  // Policy and blocklist are both settled before buildFirstSetupBundle runs, so a typo or an
  // unreadable file costs no fetching or synthesis.
  auto policy = writer::ParsePolicy(policyText);
  if (!policy) {
    io.err << "error: " << policy.error().message << "\n";
    return 2;
  }
  auto terms = readBlocklist(blocklist);
  if (!terms) {
    io.err << "blocklist: " << terms.error().message << "\n";
    return 1;
  }

  firstSetupOptions options;
  options.GitHubUser = github;
  options.GitHubToken = githubToken;
  // An explicit flag, even an empty one, keeps GITHUB_TOKEN from being read; an unset variable
  // gives an empty token.
  if (!fs.isSet("github-token")) {
    const char* env = std::getenv("GITHUB_TOKEN");
    options.GitHubToken = env != nullptr ? env : "";
  }
  options.FeedURL = rss;
  options.HNUser = hn;
  options.DevToUser = devto;
  options.StackOverflowID = stackoverflow;
  options.ProviderName = provider;
  options.APIKey = apiKey;
  options.Model = model;
  options.OllamaURL = ollamaURL;
  options.Org = org;
  options.Blocklist = std::move(*terms);
  options.NoSynth = noSynth;
  auto built = buildFirstSetupBundle(options);
  if (!built) {
    io.err << "build failed: " << built.error().message << "\n";
    return 1;
  }
  const schema::Bundle& bundle = built->bundle;
  // What was left out is only a warning; the build goes on with the rest.
  for (const auto& note : built->leftOut) io.err << "warning: " << note << "\n";

  // The copy is written before the root is locked, so a failure here ends the build with the
  // target untouched. A build refused later still leaves this copy behind.
  if (!out.empty()) {
    if (auto w = writeJSON(out, bundle); !w) {
      io.err << "write bundle: " << w.error().message << "\n";
      return 1;
    }
  }

  const std::string targetRoot = defaultRootForTarget(to, root);
  // Held until the command returns, which keeps the lock over the snapshot, the harness write and
  // both notes. It is also handed to guardAndSnapshot, so it has to be taken first.
  const auto lock = lockWriteRoot(io, "build write failed: ", targetRoot);
  if (!lock) return 1;
  // The writer's refusals come before the snapshot, so a refused build leaves
  // the root as it was and no copy of it behind.
  auto snapshot =
      guardAndSnapshot(*lock, to, targetRoot, bundle, *policy, false, "build write failed: ", io);
  // The error is itself the exit code and is passed on as it is.
  if (!snapshot) return snapshot.error();
  // Filled by the harness write and then by the checklist write, and printed once at the end, so
  // it has to outlive both.
  writer::KeptFiles kept;
  std::vector<manifest::Degradation> degradations;
  if (const int code = writeOrUndo(to, bundle, root, *policy, *snapshot, "build write failed: ",
                                   io, nullptr, {}, &kept, &degradations);
      code != 0) {
    // Leaves before the notes, so a failed harness write adds neither a review file nor a
    // checklist.
    return code;
  }
  io.err << notCarriedLine(to, degradations, bundle);
  // The harness is written; its two notes are not stopped half-way.
  const base::HoldInterrupts written;
  // One count feeds three places: whether a review file is written, the checklist's section on
  // held items and the closing message.
  const std::size_t held = built->held.Memories.size();
  // The review file goes before the checklist because the checklist sends the reader to it; if it
  // cannot be written, no new checklist names it. With nothing held, the step is skipped and an
  // earlier review file is not touched.
  if (held > 0) {
    if (auto w = writeBuildReviewFile(targetRoot, built->held); !w) {
      io.err << "review file: " << w.error().message << "\n";
      return 1;
    }
  }
  // A failure here returns 1 although the harness is already in place; nothing in this step takes
  // it back.
  if (auto v = writeBuildValidationFile(targetRoot, to, bundle, *policy, held, &kept); !v) {
    io.err << "validation file: " << v.error().message << "\n";
    return 1;
  }
  // Success goes to standard output only after the harness and both notes are written, while
  // warnings and errors go to `io.err`.
  io.out << fmt::format("built first setup for {} at {} (policy={})\n", to, targetRoot,
                        writer::String(*policy));
  io.out << fmt::format("validation file: {}\n", base::joinPath(targetRoot, kValidationFileName));
  if (held > 0) {
    // The full path is used so that the printed command works from any directory when the root is
    // absolute; the checklist gives the bare file name, as it sits beside the file.
    const std::string path = base::joinPath(targetRoot, kReviewFileName);
    io.out << fmt::format("held for review: {} ({} item{}; ostrivel review --in {})\n", path,
                          held, held == 1 ? "" : "s", path);
  }
  printKeptDiffering(io.err, kept);
  return 0;
}

}  // namespace ostrivel::cli
