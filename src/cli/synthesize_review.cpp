// The `synthesize` and `review` commands: a bundle file enriched through a
// language model into a second file, and a bundle file's low-confidence
// memories walked with the user on the terminal, the dropped ones removed.

#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "cli/bundle_file.hpp"
#include "cli/commands.hpp"
#include "cli/flags.hpp"
#include "review/review.hpp"
#include "synthesize/anthropic.hpp"
#include "synthesize/ollama.hpp"
#include "synthesize/openai.hpp"
#include "synthesize/synthesize.hpp"

namespace ostrivel::cli {

namespace {

// The key for `provider`: the flag when given (even empty), else the
// provider's environment variable.
std::string providerKey(const FlagSet& fs, const std::string& flagValue,
                        const std::string& provider) {
  // Testing whether the flag was given, not whether its value is empty, lets `--api-key=` override
  // the environment: the result is then an empty key, and cmdSynthesize stops with exit code 2
  // even if the variable is set.
  if (fs.isSet("api-key")) return flagValue;
  const char* name = provider == "openai" ? "OPENAI_API_KEY" : "ANTHROPIC_API_KEY";
  const char* v = std::getenv(name);
  // getenv returns null for an unset variable, and a std::string must not be built from null.
  // Unset and empty both come out as "", so the caller needs a single empty() check.
  return v != nullptr ? v : "";
}

}  // namespace

int cmdSynthesize(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("synthesize");
  // Each flag is bound by reference because parse fills in the values later; a copy taken here
  // would keep the default.
  const std::string& in =
      fs.stringFlag("in", "", "input bundle (typically from `ostrivel bootstrap`)");
  const std::string& out = fs.stringFlag("out", "", "output bundle with enriched identity");
  const std::string& provider =
      fs.stringFlag("provider", "anthropic", "anthropic|ollama — pick a provider");
  const std::string& apiKey = fs.stringFlag(
      "api-key", "", "Anthropic API key (prefer env var ANTHROPIC_API_KEY); ignored for ollama");
  const std::string& model = fs.stringFlag(
      "model", "",
      "override default model (claude-haiku-4-5 for anthropic, llama3.1:8b for ollama)");
  const std::string& ollamaURL =
      fs.stringFlag("ollama-url", std::string(synthesize::kDefaultOllamaURL),
                    "Ollama server URL (ignored for anthropic)");
  const std::int64_t& maxTokens = fs.intFlag("max-tokens", 4096, "max response tokens");
  // No flag value may be used before this point. Any outcome but kOk ends the command, with
  // flagExitCode turning it into the exit code.
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (in.empty() || out.empty()) {
    io.err << "error: --in and --out required\n";
    return 2;
  }

  // Held through the base type so that the Enrich call below is the same for each provider. All
  // the checks in this chain come before the input is read, so a bad provider name or an absent
  // key returns 2 with no file touched.
  std::unique_ptr<synthesize::Provider> chosen;
  if (provider == "ollama") {
    auto o = std::make_unique<synthesize::Ollama>(synthesize::NewOllama(model));
    // Set while the pointer still has its concrete type, before it moves into the Provider
    // pointer.
    o->BaseURL = ollamaURL;
    chosen = std::move(o);
  } else if (provider == "openai") {
    std::string key = providerKey(fs, apiKey, provider);
    if (key.empty()) {
      io.err << "error: OPENAI_API_KEY required for provider=openai. Set env var or pass "
                "--api-key.\n";
      return 2;
    }
    chosen = std::make_unique<synthesize::OpenAI>(synthesize::NewOpenAI(std::move(key)));
  } else if (provider == "anthropic") {
    std::string key = providerKey(fs, apiKey, provider);
    if (key.empty()) {
      io.err << "error: ANTHROPIC_API_KEY required for provider=anthropic. Set env var or pass "
                "--api-key, or use --provider=ollama for a local model.\n";
      return 2;
    }
    chosen = std::make_unique<synthesize::Anthropic>(synthesize::NewAnthropic(std::move(key)));
  } else {
    io.err << fmt::format("error: unknown provider {} (anthropic|openai|ollama)\n",
                          base::quote(provider));
    return 2;
  }

  auto bundle = readJSON(in);
  if (!bundle) {
    io.err << "read: " << bundle.error().message << "\n";
    return 1;
  }
  // Enrich works on the bundle in place, and that same object is written below. On an error the
  // command returns before writeJSON, so the output path is left alone.
  auto report = synthesize::Enrich(*bundle, *chosen, model, maxTokens);
  if (!report) {
    io.err << "synthesize: " << report.error().message << "\n";
    return 1;
  }
  std::ostream& status = statusStream(out, io);
  // The write comes before the look at Skipped, so a skipped run still produces the output bundle
  // and returns 0, with the reason on the error stream in place of the counts.
  if (auto w = writeJSON(out, *bundle); !w) {
    io.err << "write: " << w.error().message << "\n";
    return 1;
  }
  if (!report->Skipped.empty()) {
    io.err << "skipped: " << report->Skipped << "\n";
    return 0;
  }
  status << fmt::format("enriched \u2192 {}\n", out);
  status << fmt::format("  mission added:     {}\n", report->MissionAdded);
  status << fmt::format("  voice added:       {}\n", report->VoiceAdded);
  status << fmt::format("  principles added:  {}\n", report->PrinciplesAdded);
  status << fmt::format("  memories added:    {}\n", report->MemoriesAdded);
  return 0;
}

int cmdReview(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("review");
  const std::string& in =
      fs.stringFlag("in", "", "input bundle (typically post-scrub or post-synthesize)");
  // Not const, unlike the other flags, because an absent --out is replaced below.
  std::string& out = fs.stringFlag("out", "", "output bundle with approved memories only");
  const double& threshold =
      fs.floatFlag("threshold", review::kDefaultThreshold, "only prompt on memories below this confidence");
  const bool& autoMode = fs.boolFlag(
      "auto", false, "auto-keep everything and just print the flagged list (for CI/scripts)");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (in.empty()) {
    io.err << "error: --in required\n";
    return 2;
  }
  // With `--in a.json` alone, out becomes a.json and the input is rewritten. This must precede
  // statusStream and writeJSON, which both go by the final path.
  if (out.empty()) out = in;

  auto bundle = readJSON(in);
  if (!bundle) {
    io.err << "read: " << bundle.error().message << "\n";
    return 1;
  }
  // With the bundle bound for standard output, the cards and the summary
  // go to standard error.
  std::ostream& status = statusStream(out, io);
  // Run changes the bundle itself, so the write has to follow it; the result carries only the
  // counts and the flagged names for the summary.
  const review::Result result = review::Run(*bundle, io.in, status, true, autoMode, threshold);
  // The whole bundle is in memory and writeJSON replaces a regular file by
  // rename once the new one is complete, so writing back over the input
  // never leaves it half-written.
  if (auto w = writeJSON(out, *bundle); !w) {
    io.err << "write: " << w.error().message << "\n";
    return 1;
  }
  status << fmt::format("\nreviewed {} flagged memories \u2014 kept {}, dropped {}, skipped {}.\n",
                        result.FlaggedNames.size(), result.Kept, result.Dropped, result.Skipped);
  // Only auto mode lists the names, since nobody was prompted about them; with nothing flagged the
  // heading is left out too.
  if (autoMode && !result.FlaggedNames.empty()) {
    status << "\nflagged (below threshold, would prompt in interactive mode):\n";
    for (const auto& name : result.FlaggedNames) status << "  \u2022 " << name << "\n";
  }
  status << fmt::format("\nwrote {}\n", out);
  return 0;
}

}  // namespace ostrivel::cli
