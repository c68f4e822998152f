// The bootstrap command: a starter bundle from public profiles (GitHub, a
// feed, Hacker News, DEV, Stack Overflow), merged and written as a bundle
// file. No language model is involved.

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/strings.hpp"
#include "bootstrap/devto.hpp"
#include "bootstrap/github.hpp"
#include "bootstrap/hn.hpp"
#include "bootstrap/rss.hpp"
#include "bootstrap/stackoverflow.hpp"
#include "cli/bundle_file.hpp"
#include "cli/commands.hpp"
#include "cli/flags.hpp"

namespace ostrivel::cli {

namespace {

// The running result of the sources that succeeded.
struct Merged {
  // Empty until the first source succeeds, so it also tells cmdBootstrap whether any source has
  // delivered yet.
  std::optional<schema::Bundle> bundle;
  // Running sum over the added bundles: 5 memories from one source and 3 from the next give 8 in
  // the closing status line.
  std::size_t totalMemories = 0;

  // Takes the bundle by value because its memories are moved out. The first bundle becomes the
  // base as it stands; from later ones only the memories and, where the base has none, the user
  // name are taken over.
  void add(schema::Bundle b) {
    // Counted before the moves below, which may leave `b` emptied.
    totalMemories += b.Memories.size();
    if (!bundle) {
      bundle = std::move(b);
      return;
    }
    for (auto& m : b.Memories.items()) bundle->Memories.push_back(std::move(m));
    // The first non-empty name wins, so the order in which cmdBootstrap runs the sources decides
    // the identity: a feed without a name followed by a named Hacker News user ends up with the
    // latter.
    if (bundle->User.Name.empty() && !b.User.Name.empty()) bundle->User.Name = b.User.Name;
    // Reached from the second bundle on; a run with a single source keeps the tool name that
    // source gave.
    bundle->Source.Tool = "multi-bootstrap";
  }
};

}  // namespace

// Runs the given sources in a fixed order, merges what they return and writes one file. Returns 2
// when no source is given, 1 when the run ends on a failed source or a failed write, 0 otherwise;
// a flag parse that ends the run picks its own code through flagExitCode.
int cmdBootstrap(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("bootstrap");
  // The flags are held by reference: they show their defaults here and the user's values once
  // parse has run, so none may be read before that.
  std::string& github = fs.stringFlag("github", "", "GitHub username (public API, no OAuth)");
  std::string& githubToken =
      fs.stringFlag("github-token", "", "Optional PAT for higher rate limits");
  std::string& rss =
      fs.stringFlag("rss", "", "RSS/Atom feed URL (Substack, personal blog, Mastodon, etc.)");
  std::string& hn = fs.stringFlag("hn", "", "Hacker News username (public Algolia API, no OAuth)");
  std::string& devto = fs.stringFlag(
      "devto", "", std::string(bootstrap::kDevName) + " username (public Forem API, no OAuth)");
  std::string& stackoverflow = fs.stringFlag(
      "stackoverflow", "", "Stack Overflow numeric user_id (visible in /users/<id>/... URL)");
  std::string& out = fs.stringFlag("out", "bootstrap-bundle.json", "output bundle path");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  // Tests the values and not whether the flags were set, so `--github ""` counts as no source.
  if (github.empty() && rss.empty() && hn.empty() && devto.empty() && stackoverflow.empty()) {
    io.err << "error: at least one source flag required (--github <u>, --rss <url>, --hn <u>, "
              "--devto <u>, --stackoverflow <id>)\n";
    return 2;
  }
  std::string token = githubToken;
  // A flag given on the command line wins over GITHUB_TOKEN even when its value is empty; the
  // variable is read only when the flag is absent.
  if (!fs.isSet("github-token")) {
    const char* env = std::getenv("GITHUB_TOKEN");
    token = env != nullptr ? env : "";
  }

  Merged merged;

  // GitHub runs first, so no earlier success can exist and its failure ends the run at once, even
  // when other sources were asked for.
  if (!github.empty()) {
    auto r = bootstrap::NewGitHubClient(token).FromGitHub(github);
    if (r.error) {
      io.err << "github bootstrap failed: " << r.error->message << "\n";
      // On the error path the statistics may be absent and are tested before use; on the success
      // path below they are read directly.
      if (r.stats && r.stats->RateLimited) {
        io.err << "  \u2192 rate limited. Set GITHUB_TOKEN or --github-token to raise the limit.\n";
      }
      return 1;
    }
    // The summary comes before the merge because `add` takes the bundle's contents away and the
    // count would no longer hold.
    io.err << fmt::format("github: {} repos, {} commits, {} PRs \u2192 {} memories\n",
                          r.stats->ReposFetched, r.stats->CommitsFetched, r.stats->PRsFetched,
                          r.bundle->Memories.size());
    printPartialErrors(r.stats->Errors, io);
    merged.add(std::move(*r.bundle));
  }

  // A later source that fails before anything succeeded ends the run; after
  // a success it is reported and the run goes on.
  const auto failed = [&](std::string_view label, const Error& e) {
    io.err << label << " " << e.message << "\n";
    // True tells the caller to return 1. With `--rss` failing and `--hn` still to come, the run
    // stops at the feed; had GitHub succeeded before, it would go on to Hacker News.
    return !merged.bundle;
  };

  if (!rss.empty()) {
    auto r = bootstrap::NewRSSClient().FromRSS(rss);
    if (r.error) {
      if (failed("rss bootstrap failed:", *r.error)) return 1;
    } else {
      io.err << fmt::format("rss: {}, {} items \u2192 {} memories\n",
                            base::quote(r.stats->FeedTitle), r.stats->ItemsFetched,
                            r.bundle->Memories.size());
      merged.add(std::move(*r.bundle));
    }
  }
  if (!hn.empty()) {
    auto r = bootstrap::NewHNClient().FromHN(hn);
    if (r.error) {
      if (failed("hn bootstrap failed:", *r.error)) return 1;
    } else {
      io.err << fmt::format("hn: {} comments, {} stories \u2192 {} memories\n",
                            r.stats->CommentsFetched, r.stats->StoriesFetched,
                            r.bundle->Memories.size());
      printPartialErrors(r.stats->Errors, io);
      merged.add(std::move(*r.bundle));
    }
  }
  if (!devto.empty()) {
    auto r = bootstrap::NewDevToClient().FromDevTo(devto);
    if (r.error) {
      if (failed(std::string(bootstrap::kDevName) + " bootstrap failed:", *r.error)) return 1;
    } else {
      io.err << fmt::format("devto: {} articles \u2192 {} memories\n", r.stats->ArticlesFetched,
                            r.bundle->Memories.size());
      merged.add(std::move(*r.bundle));
    }
  }
  if (!stackoverflow.empty()) {
    auto r = bootstrap::NewStackOverflowClient().FromStackOverflow(stackoverflow);
    if (r.error) {
      if (failed("stackoverflow bootstrap failed:", *r.error)) return 1;
    } else {
      io.err << fmt::format("stackoverflow: {} tags, {} answers \u2192 {} memories\n",
                            r.stats->TagsFetched, r.stats->AnswersFetched,
                            r.bundle->Memories.size());
      printPartialErrors(r.stats->Errors, io);
      merged.add(std::move(*r.bundle));
    }
  }

  std::ostream& status = statusStream(out, io);
  // The bundle is set by now: at least one source was given, and a failure with nothing merged has
  // already returned.
  if (auto w = writeJSON(out, *merged.bundle); !w) {
    io.err << "write failed: " << w.error().message << "\n";
    return 1;
  }
  status << fmt::format("wrote {} ({} total memories, identity={})\n\n", out, merged.totalMemories,
                        base::quote(merged.bundle->User.Name));
  status << "next steps:\n";
  status << fmt::format(
      "  ostrivel synthesize --in {} --out rich.json   # (requires ANTHROPIC_API_KEY)\n", out);
  status << fmt::format("  ostrivel scrub --in {} --out clean.json --org \"Your Company\"\n", out);
  status << "  ostrivel import --to codex --in clean.json --root ~/.codex\n";
  status << "\n";
  status
      << "or run the full pipeline in one command: ostrivel enrich --github <name> [--rss <url>]\n";
  // The file holds what the other sources gave and the failures were said:
  // as in build, a source failing after a success does not fail the run.
  return 0;
}

}  // namespace ostrivel::cli
