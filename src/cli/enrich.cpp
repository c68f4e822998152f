// The `enrich` command: bootstrap, synthesis and scrub in one go. A starter
// bundle from up to three public sources, enriched by a language model
// unless told not to, scrubbed and written as a bundle file. Each step
// reports on standard error as it happens; nothing is written until the end.

#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/strings.hpp"
#include "bootstrap/github.hpp"
#include "bootstrap/hn.hpp"
#include "bootstrap/rss.hpp"
#include "cli/bundle_file.hpp"
#include "cli/commands.hpp"
#include "cli/flags.hpp"
#include "scrub/scrub.hpp"
#include "synthesize/anthropic.hpp"
#include "synthesize/ollama.hpp"
#include "synthesize/openai.hpp"
#include "synthesize/synthesize.hpp"

namespace ostrivel::cli {

namespace {

// The first bundle collected is the base; a later one adds its memories,
// skills and instructions, and its user name when the base has none.
void mergeInto(std::optional<schema::Bundle>& collected, schema::Bundle b) {
  if (!collected) {
    collected = std::move(b);
    return;
  }
  for (auto& m : b.Memories.items()) collected->Memories.push_back(std::move(m));
  for (auto& s : b.Skills.items()) collected->Skills.push_back(std::move(s));
  for (auto& i : b.Instructions.items()) collected->Instructions.push_back(std::move(i));
  if (collected->User.Name.empty() && !b.User.Name.empty()) collected->User.Name = b.User.Name;
  collected->Source.Tool = "multi-bootstrap";
}

const char* keyVariable(const std::string& provider) {
  return provider == "openai" ? "OPENAI_API_KEY" : "ANTHROPIC_API_KEY";
}

}  // namespace

int cmdEnrich(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("enrich");
  const std::string& github = fs.stringFlag("github", "", "GitHub username");
  const std::string& githubToken =
      fs.stringFlag("github-token", "", "optional PAT for higher rate limits");
  const std::string& rss =
      fs.stringFlag("rss", "", "RSS/Atom feed URL (Substack, blog, Mastodon, etc.)");
  const std::string& hn = fs.stringFlag("hn", "", "Hacker News username (public API, no OAuth)");
  const std::string& out = fs.stringFlag("out", "enriched-bundle.json", "output path");
  const std::string& provider =
      fs.stringFlag("provider", "anthropic", "synthesis provider: anthropic|openai|ollama");
  const std::string& apiKey =
      fs.stringFlag("api-key", "", "Anthropic API key (ignored for provider=ollama)");
  const std::string& model = fs.stringFlag("model", "", "override synthesis model");
  const std::string& ollamaURL =
      fs.stringFlag("ollama-url", std::string(synthesize::kDefaultOllamaURL),
                    "Ollama server URL (for provider=ollama)");
  const std::string& org =
      fs.stringFlag("org", "", "organization name to scrub from the final bundle");
  const std::string& blocklist = fs.stringFlag("blocklist", "", "newline-delimited blocklist file");
  const bool& noSynth = fs.boolFlag("no-synth", false, "skip LLM enrichment");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (github.empty() && rss.empty() && hn.empty()) {
    io.err << "error: at least one source needed (--github <u> and/or --rss <url> and/or --hn "
              "<u>)\n";
    return 2;
  }
  std::string token = githubToken;
  if (!fs.isSet("github-token")) {
    const char* env = std::getenv("GITHUB_TOKEN");
    token = env != nullptr ? env : "";
  }

  std::optional<schema::Bundle> collected;
  if (!github.empty()) {
    io.err << "\u25b8 bootstrap github: fetching profile\u2026\n";
    auto r = bootstrap::NewGitHubClient(token).FromGitHub(github);
    if (r.error) {
      io.err << "bootstrap github failed: " << r.error->message << "\n";
      return 1;
    }
    io.err << fmt::format("  fetched {} repos, {} commits, {} PRs \u2192 {} memories\n",
                          r.stats->ReposFetched, r.stats->CommitsFetched, r.stats->PRsFetched,
                          r.bundle->Memories.size());
    printPartialErrors(r.stats->Errors, io);
    mergeInto(collected, std::move(*r.bundle));
  }
  if (!rss.empty()) {
    io.err << "\u25b8 bootstrap rss: fetching feed\u2026\n";
    auto r = bootstrap::NewRSSClient().FromRSS(rss);
    if (r.error) {
      io.err << "  rss fetch failed (continuing): " << r.error->message << "\n";
    } else {
      io.err << fmt::format("  feed {}: {} items \u2192 {} memories\n",
                            base::quote(r.stats->FeedTitle), r.stats->ItemsFetched,
                            r.bundle->Memories.size());
      mergeInto(collected, std::move(*r.bundle));
    }
  }
  if (!hn.empty()) {
    io.err << "\u25b8 bootstrap hn: fetching comments + stories\u2026\n";
    auto r = bootstrap::NewHNClient().FromHN(hn);
    if (r.error) {
      io.err << "  hn fetch failed (continuing): " << r.error->message << "\n";
    } else {
      io.err << fmt::format("  {} comments, {} stories \u2192 {} memories\n",
                            r.stats->CommentsFetched, r.stats->StoriesFetched,
                            r.bundle->Memories.size());
      printPartialErrors(r.stats->Errors, io);
      mergeInto(collected, std::move(*r.bundle));
    }
  }
  if (!collected) {
    io.err << "no signals collected from any source\n";
    return 1;
  }
  schema::Bundle& bundle = *collected;

  if (noSynth) {
    io.err << "\u25b8 synthesize: skipped (--no-synth)\n";
  } else {
    std::unique_ptr<synthesize::Provider> chosen;
    std::string key = apiKey;
    if (!fs.isSet("api-key") && (provider == "anthropic" || provider == "openai")) {
      const char* env = std::getenv(keyVariable(provider));
      key = env != nullptr ? env : "";
    }
    if (provider == "ollama") {
      auto o = std::make_unique<synthesize::Ollama>(synthesize::NewOllama(model));
      o->BaseURL = ollamaURL;
      chosen = std::move(o);
    } else if (provider == "openai" || provider == "anthropic") {
      if (key.empty()) {
        // A missing key is said, for either provider, never passed over.
        io.err << fmt::format(
            "\u25b8 synthesize: skipped (no {}; try --provider=ollama for a local model)\n",
            keyVariable(provider));
      } else if (provider == "openai") {
        chosen = std::make_unique<synthesize::OpenAI>(synthesize::NewOpenAI(std::move(key)));
      } else {
        chosen = std::make_unique<synthesize::Anthropic>(synthesize::NewAnthropic(std::move(key)));
      }
    } else {
      io.err << fmt::format("\u25b8 synthesize: unknown provider {}, skipping\n",
                            base::quote(provider));
    }
    if (chosen) {
      io.err << fmt::format("\u25b8 synthesize: running {}\u2026\n", provider);
      auto report = synthesize::Enrich(bundle, *chosen, model, 0);
      if (!report) {
        io.err << "synthesize failed (continuing with bootstrap-only bundle): "
               << report.error().message << "\n";
      } else if (!report->Skipped.empty()) {
        io.err << "  skipped: " << report->Skipped << "\n";
      } else {
        io.err << fmt::format("  added: mission={} voice={} principles={} memories={}\n",
                              report->MissionAdded, report->VoiceAdded, report->PrinciplesAdded,
                              report->MemoriesAdded);
      }
    }
  }

  scrub::ScrubOptions options;
  options.Org = org;
  options.Mode = "auto";
  if (!blocklist.empty()) {
    auto text = base::readFile(blocklist);
    if (!text) {
      io.err << "error: --blocklist: " << text.error().message << "\n";
      return 1;
    }
    for (std::string& line : splitLines(*text)) {
      if (!line.empty()) options.Blocklist.push_back(std::move(line));
    }
  }
  io.err << "\u25b8 scrub: org-name + identity-signal + regex rules\u2026\n";
  const scrub::Report report = scrub::Run(bundle, std::move(options));
  io.err << fmt::format("  {} findings, {} redactions, {} drops\n", report.Findings,
                        report.Redactions, report.Dropped);

  if (auto w = writeJSON(out, bundle); !w) {
    io.err << "write failed: " << w.error().message << "\n";
    return 1;
  }
  io.out << fmt::format("\n\u2713 enriched bundle ready: {}\n\n", out);
  io.out << "next: import into the tool of your choice\n";
  io.out << fmt::format("  ostrivel import --to claude-code --in {} --root ~/.claude\n", out);
  io.out << fmt::format("  ostrivel import --to codex       --in {} --root ~/.codex\n", out);
  io.out << "\n";
  io.out << "or verify what's in the bundle first:\n";
  io.out << "  ostrivel verify --root <imported-root>\n";
  return 0;
}

}  // namespace ostrivel::cli
