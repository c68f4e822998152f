#include "cli/first_setup.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <utility>

#include "base/strings.hpp"
#include "bootstrap/devto.hpp"
#include "bootstrap/github.hpp"
#include "bootstrap/hn.hpp"
#include "bootstrap/rss.hpp"
#include "bootstrap/stackoverflow.hpp"
#include "cli/bundle_file.hpp"
#include "cli/provider_choice.hpp"
#include "scrub/scrub.hpp"
#include "synthesize/synthesize.hpp"

namespace ostrivel::cli {

namespace {

// The first line of `message`: an error of the enrichment step may carry the
// head of the model's raw reply below it, which is not repeated in a note.
std::string firstLine(std::string_view message) {
  return std::string(message.substr(0, message.find('\n')));
}

class Collector {
 public:
  explicit Collector(std::vector<std::string>& leftOut) : leftOut_(leftOut) {}

  // Takes one source's result. A failure before anything was collected ends
  // the build with "<label>: <cause>"; after that it is noted and the source
  // is left out.
  template <class Stats>
  Status take(std::string_view label, bootstrap::SourceResult<Stats> r) {
    if (r.error) {
      if (!collected_) return fail(fmt::format("{}: {}", label, r.error->message));
      leftOut_.push_back(fmt::format("{} left out: {}", label, r.error->message));
      return {};
    }
    if (r.stats) {
      for (const auto& e : r.stats->Errors) {
        leftOut_.push_back(fmt::format("{} partly fetched: {}", label, e));
      }
    }
    if (r.bundle) merge(std::move(*r.bundle));
    return {};
  }

  std::optional<schema::Bundle>& collected() { return collected_; }

 private:
  // The first bundle is the base; a later one adds its memories, skills and
  // instructions, and its user name when the base has none.
  void merge(schema::Bundle b) {
    if (!collected_) {
      collected_ = std::move(b);
      return;
    }
    for (auto& m : b.Memories.items()) collected_->Memories.push_back(std::move(m));
    for (auto& s : b.Skills.items()) collected_->Skills.push_back(std::move(s));
    for (auto& i : b.Instructions.items()) collected_->Instructions.push_back(std::move(i));
    if (collected_->User.Name.empty() && !b.User.Name.empty()) collected_->User.Name = b.User.Name;
    collected_->Source.Tool = "multi-bootstrap";
  }

  std::vector<std::string>& leftOut_;
  std::optional<schema::Bundle> collected_;
};

// A held part of the model's identity as a memory of confidence 0, so that
// review, which walks memories, shows it like any other held item.
schema::Memory heldIdentityMemory(std::string id, std::string name, std::string body) {
  schema::Memory m;
  m.ID = std::move(id);
  m.Name = std::move(name);
  m.Type = "user";
  m.Body = std::move(body);
  m.Confidence = 0;
  m.Source = "model identity";
  return m;
}

// Takes back what the model added that does not reach the review threshold,
// into `held`. Enrichment only appends memories and principles and fills an
// empty mission or voice, so `memoriesBefore` and `principlesBefore` mark
// where the model's part begins. The identity it returns carries no
// confidence of its own, so it counts as 0, below any threshold: like a
// memory without confidence, it waits for a person to read it and never
// becomes a harness's standing instructions unseen.
void holdForReview(schema::Bundle& bundle, const synthesize::EnrichReport& report,
                   std::size_t memoriesBefore, std::size_t principlesBefore,
                   std::vector<std::string>& leftOut, schema::Bundle& held) {
  std::vector<std::string> parts;
  schema::Identity& id = bundle.Identity;
  if (report.MissionAdded) {
    held.Memories.push_back(
        heldIdentityMemory("model-mission", "Mission from the model", std::move(id.Mission)));
    id.Mission.clear();
    parts.emplace_back("mission");
  }
  if (report.VoiceAdded) {
    held.Memories.push_back(
        heldIdentityMemory("model-voice", "Voice from the model", std::move(id.Voice)));
    id.Voice.clear();
    parts.emplace_back("voice");
  }
  if (id.Principles.size() > principlesBefore) {
    const std::size_t n = id.Principles.size() - principlesBefore;
    for (std::size_t i = principlesBefore; i < id.Principles.size(); ++i) {
      const std::size_t k = i - principlesBefore + 1;
      held.Memories.push_back(heldIdentityMemory(fmt::format("model-principle-{}", k),
                                                 fmt::format("Principle {} from the model", k),
                                                 std::move(id.Principles[i])));
    }
    id.Principles.resize(principlesBefore);
    parts.push_back(fmt::format("{} principle{}", n, n == 1 ? "" : "s"));
  }
  if (!parts.empty()) {
    std::string list;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) list += i + 1 == parts.size() ? " and " : ", ";
      list += parts[i];
    }
    leftOut.push_back(fmt::format(
        "identity from the model held for review (no confidence of its own, below {}): {}",
        kReviewThreshold, list));
  }

  std::vector<schema::Memory>& memories = bundle.Memories.items();
  std::size_t kept = memoriesBefore;
  for (std::size_t i = memoriesBefore; i < memories.size(); ++i) {
    schema::Memory& m = memories[i];
    if (m.Confidence < kReviewThreshold) {
      leftOut.push_back(fmt::format(
          "memory from the model held for review (confidence {:.2f}, below {}): {}", m.Confidence,
          kReviewThreshold, base::quote(synthesize::cutWithEllipsis(m.Name, 80))));
      held.Memories.push_back(std::move(m));
      continue;
    }
    if (kept != i) memories[kept] = std::move(m);
    ++kept;
  }
  memories.resize(kept);
}

// Runs the model over `bundle` unless it cannot be asked, noting why when it
// is not asked or its answer is not used.
void enrich(schema::Bundle& bundle, const firstSetupOptions& o, std::vector<std::string>& leftOut,
            schema::Bundle& held) {
  ProviderChoice choice = synthesisProvider(o.ProviderName, o.APIKey, o.Model, o.OllamaURL);
  if (!choice.provider) {
    std::string hint = choice.skipped.starts_with("no ")
                           ? " (set it or pass --api-key; --no-synth builds without a model)"
                           : " (want anthropic, openai or ollama)";
    leftOut.push_back("synthesis skipped: " + choice.skipped + hint);
    return;
  }
  const std::size_t memoriesBefore = bundle.Memories.size();
  const std::size_t principlesBefore = bundle.Identity.Principles.size();
  auto report = synthesize::Enrich(bundle, *choice.provider, o.Model, 0);
  if (!report) {
    leftOut.push_back("synthesis failed, nothing of the model used: " +
                      firstLine(report.error().message));
    return;
  }
  if (!report->Skipped.empty()) {
    leftOut.push_back("synthesis skipped: " + report->Skipped);
    return;
  }
  holdForReview(bundle, *report, memoriesBefore, principlesBefore, leftOut, held);
}

}  // namespace

Result<FirstSetup> buildFirstSetupBundle(const firstSetupOptions& o) {
  if (o.GitHubUser.empty() && o.FeedURL.empty() && o.HNUser.empty() && o.DevToUser.empty() &&
      o.StackOverflowID.empty()) {
    return fail("at least one source required: --github, --rss, --hn, --devto, or --stackoverflow");
  }
  FirstSetup out;
  Collector c(out.leftOut);
  // Fixed order, whatever the order of the flags; each source its own client.
  if (!o.GitHubUser.empty()) {
    TRY(c.take("github", bootstrap::NewGitHubClient(o.GitHubToken).FromGitHub(o.GitHubUser)));
  }
  if (!o.FeedURL.empty()) TRY(c.take("rss", bootstrap::NewRSSClient().FromRSS(o.FeedURL)));
  if (!o.HNUser.empty()) TRY(c.take("hn", bootstrap::NewHNClient().FromHN(o.HNUser)));
  if (!o.DevToUser.empty()) {
    TRY(c.take("devto", bootstrap::NewDevToClient().FromDevTo(o.DevToUser)));
  }
  if (!o.StackOverflowID.empty()) {
    TRY(c.take("stackoverflow",
               bootstrap::NewStackOverflowClient().FromStackOverflow(o.StackOverflowID)));
  }
  if (!c.collected()) return fail("no public signals collected");
  out.bundle = std::move(*c.collected());

  out.held = schema::newBundle(out.bundle.Source.Tool, out.bundle.Source.Root);
  out.held.User = out.bundle.User;
  if (!o.NoSynth) enrich(out.bundle, o, out.leftOut, out.held);

  // What is held waits on disk for review, so it is scrubbed like the rest.
  scrub::ScrubOptions scrub;
  scrub.Org = o.Org;
  scrub.Blocklist = o.Blocklist;
  scrub.Mode = "auto";
  std::int64_t dropped = scrub::Run(out.bundle, scrub).Dropped;
  if (!out.held.Memories.empty()) dropped += scrub::Run(out.held, std::move(scrub)).Dropped;
  if (dropped > 0) {
    out.leftOut.push_back(fmt::format("scrub dropped {} item{} holding private or foreign content",
                                      dropped, dropped == 1 ? "" : "s"));
  }

  for (const auto& note : out.leftOut) out.bundle.Warnings.push_back(note);
  return out;
}

Result<std::vector<std::string>> readBlocklist(const std::string& path) {
  return readLinesIfSet(path);
}

}  // namespace ostrivel::cli
