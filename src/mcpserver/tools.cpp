#include "mcpserver/tools.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "bootstrap/github.hpp"
#include "bootstrap/hn.hpp"
#include "bootstrap/rss.hpp"
#include "diff/diff.hpp"
#include "manifest/manifest.hpp"
#include "mcpserver/harness.hpp"
#include "review/review.hpp"
#include "schema/bundle_json.hpp"
#include "scrub/scrub.hpp"
#include "signing/signing.hpp"
#include "synthesize/anthropic.hpp"
#include "synthesize/synthesize.hpp"
#include "transfer/seal.hpp"
#include "verify/verify.hpp"
#include "writer/policy.hpp"

namespace ostrivel::mcpserver {

namespace {

using base::JsonWriter;
using nlohmann::json;

constexpr std::string_view kGithubNote =
    "Deterministic signals only. Run kestrove_synthesize for LLM-enriched identity/voice/"
    "principles.";
constexpr std::string_view kRSSNote =
    "Deterministic + heuristic signals. Run kestrove_synthesize for LLM-enriched identity/voice/"
    "principles.";
constexpr std::string_view kReviewNote =
    "AutoKeep used — no memories were dropped. Caller should display flagged items to the user "
    "and either re-submit bundle with drops applied or ignore and import as-is.";
constexpr std::string_view kSignNote =
    "Signer ID defaults to hostname-label. Set KESTROVE_SIGNER env on the machine running this "
    "MCP to override.";

// A tool's argument object, read member by member the lenient way: names
// match exactly, else without regard to letter case; a missing or null member
// is the empty value; the first member of the wrong type is kept as the error
// and every later read gives empty values.
class Args {
 public:
  explicit Args(json& object) : object_(object) {}

  std::string text(std::string_view key) {
    json* v = member(key);
    if (v == nullptr) return {};
    if (!v->is_string()) return wrongType(key, "a string", *v), std::string();
    return v->get<std::string>();
  }

  std::int64_t integer(std::string_view key) {
    json* v = member(key);
    if (v == nullptr) return 0;
    if (v->is_number_integer()) {
      if (v->is_number_unsigned() &&
          v->get<std::uint64_t>() >
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return wrongType(key, "an integer in range", *v), 0;
      }
      return v->get<std::int64_t>();
    }
    if (v->is_number_float()) {
      const double d = v->get<double>();
      if (d == std::trunc(d) && std::fabs(d) < 9.0e18) return static_cast<std::int64_t>(d);
    }
    return wrongType(key, "an integer", *v), 0;
  }

  double real(std::string_view key) {
    json* v = member(key);
    if (v == nullptr) return 0;
    if (!v->is_number()) return wrongType(key, "a number", *v), 0;
    return v->get<double>();
  }

  bool flag(std::string_view key) {
    json* v = member(key);
    if (v == nullptr) return false;
    if (!v->is_boolean()) return wrongType(key, "a boolean", *v), false;
    return v->get<bool>();
  }

  std::vector<std::string> texts(std::string_view key) {
    json* v = member(key);
    if (v == nullptr) return {};
    if (!v->is_array()) return wrongType(key, "a list of strings", *v), std::vector<std::string>();
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const json& item : *v) {
      if (!item.is_string()) {
        return wrongType(key, "a list of strings", item), std::vector<std::string>();
      }
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  // The bundle is moved out of the arguments, which may be many megabytes.
  schema::Bundle bundle(std::string_view key) {
    json* v = member(key);
    if (v == nullptr) return {};
    if (!v->is_object()) return wrongType(key, "an object", *v), schema::Bundle();
    auto decoded = schema::decodeBundleValue(std::move(*v));
    if (!decoded) {
      error_ = decoded.error().wrap(fmt::format("decode arguments: \"{}\"", key));
      return {};
    }
    return std::move(*decoded);
  }

  [[nodiscard]] Status status() const {
    if (error_) return fail(*error_);
    return {};
  }

 private:
  json* member(std::string_view key) {
    if (error_) return nullptr;
    json* v = base::findMember(object_, key);
    if (v == nullptr || v->is_null()) return nullptr;
    return v;
  }

  void wrongType(std::string_view key, std::string_view want, const json& got) {
    error_ = Error(fmt::format("decode arguments: \"{}\" must be {}, not {}", key, want,
                               base::jsonTypeName(got)));
  }

  json& object_;
  std::optional<Error> error_;
};

// The "arguments" of a call as an object to read from: absent fails, null is
// an empty object.
Result<json> argumentsOf(json& params) {
  json* args = base::findMember(params, "arguments");
  if (args == nullptr) return fail("decode arguments: the call has no arguments");
  if (args->is_null()) return json::object();
  if (!args->is_object()) {
    return fail(fmt::format("decode arguments: cannot read a JSON {} as the tool's arguments",
                            base::jsonTypeName(*args)));
  }
  return std::move(*args);
}

Status bundleMember(JsonWriter& w, std::string_view key, const schema::Bundle& b,
                    std::size_t depth) {
  TRY_ASSIGN(const std::string text, schema::encodeBundle(b, true));
  w.key(key);
  nestIndented(w, text, depth);
  return {};
}

// A list of texts, null when empty.
void textsOrNull(JsonWriter& w, std::string_view key, const std::vector<std::string>& list) {
  w.key(key);
  if (list.empty()) {
    w.null();
    return;
  }
  w.beginArray();
  for (const auto& s : list) w.string(s);
  w.endArray();
}

void scrubItems(JsonWriter& w, const std::vector<scrub::Finding>& items) {
  w.key("items");
  if (items.empty()) {
    w.null();
    return;
  }
  w.beginArray();
  for (const scrub::Finding& f : items) {
    w.beginObject();
    w.stringMember("Location", f.Location);
    w.stringMember("Rule", f.Rule);
    w.stringMember("Match", f.Match);
    w.stringMember("Action", f.Action);
    w.endObject();
  }
  w.endArray();
}

void enrichReport(JsonWriter& w, const synthesize::EnrichReport& r) {
  w.beginObject();
  w.boolMember("MissionAdded", r.MissionAdded);
  w.boolMember("VoiceAdded", r.VoiceAdded);
  w.integerMember("PrinciplesAdded", r.PrinciplesAdded);
  w.integerMember("MemoriesAdded", r.MemoriesAdded);
  w.stringMember("Skipped", r.Skipped);
  w.endObject();
}

// The compact encoding that signatures and seals are made over.
Result<std::string> compactBundle(const schema::Bundle& b) {
  auto text = schema::encodeBundle(b, false);
  if (!text) return std::unexpected(text.error().wrap("encode bundle"));
  return text;
}

using Handler = RpcResponse (*)(std::string id, json& args);

RpcResponse detectTool(std::string id, json&) {
  const std::vector<DetectedHarness> found = detectHarnesses();
  // The list travels inside an object: clients take structuredContent only as
  // an object.
  return structured(std::move(id), [&](JsonWriter& w) -> Status {
    w.beginObject();
    w.key("harnesses");
    w.beginArray();
    for (const DetectedHarness& h : found) {
      w.beginObject();
      w.stringMember("tool", h.Tool);
      w.stringMember("root", h.Root);
      w.boolMember("exists", h.Exists);
      if (!h.Summary.empty()) w.stringMember("summary", h.Summary);
      w.endObject();
    }
    w.endArray();
    w.endObject();
    return {};
  });
}

RpcResponse exportTool(std::string id, json& object) {
  Args a(object);
  const std::string tool = a.text("tool");
  const std::string root = a.text("root");
  if (auto st = a.status(); !st) return toolErr(std::move(id), st.error());
  auto bundle = doExport(tool, root);
  if (!bundle) return toolErr(std::move(id), bundle.error());
  return structured(std::move(id), [&](JsonWriter& w) -> Status {
    TRY_ASSIGN(const std::string text, schema::encodeBundle(*bundle, true));
    w.raw(text);
    return {};
  });
}

RpcResponse scrubTool(std::string id, json& object) {
  Args a(object);
  schema::Bundle bundle = a.bundle("bundle");
  scrub::ScrubOptions options;
  options.Org = a.text("org");
  options.Blocklist = a.texts("blocklist");
  options.KeepTerms = a.texts("keep_terms");
  options.Mode = "auto";
  if (auto st = a.status(); !st) return toolErr(std::move(id), st.error());
  const scrub::Report report = scrub::Run(bundle, std::move(options));
  return structured(std::move(id), [&](JsonWriter& w) -> Status {
    w.beginObject();
    TRY(bundleMember(w, "bundle", bundle, 1));
    w.key("report");
    w.beginObject();
    w.integerMember("dropped", report.Dropped);
    w.integerMember("findings", report.Findings);
    scrubItems(w, report.Items);
    w.integerMember("redactions", report.Redactions);
    w.endObject();
    w.endObject();
    return {};
  });
}

RpcResponse importTool(std::string id, json& object) {
  Args a(object);
  schema::Bundle bundle = a.bundle("bundle");
  const std::string target = a.text("target");
  const std::string rootArg = a.text("root");
  const std::string policyWord = a.text("policy");
  if (auto st = a.status(); !st) return toolErr(std::move(id), st.error());
  auto policy = writer::ParsePolicy(policyWord);
  if (!policy) return toolErr(std::move(id), policy.error());
  // Held while the root is read back, so no other run writes there meanwhile.
  auto lock = doImport(bundle, target, rootArg, *policy);
  if (!lock) return toolErr(std::move(id), lock.error());
  // doImport accepted the root, so it resolves.
  auto root = resolveRoot(rootArg);
  if (!root) return toolErr(std::move(id), root.error());
  // A write that cannot be verified is not reported as a success.
  auto verified = verify::Run(*root);
  if (!verified) return toolErr(std::move(id), verified.error().wrap("verify after import"));
  if (verified->Failed > 0) {
    std::string first;
    for (const verify::CheckResult& c : verified->Checks) {
      if (c.Status == "fail") {
        first = c.Name.empty() ? c.ID : c.Name;
        if (!c.Reason.empty()) first += ": " + c.Reason;
        break;
      }
    }
    return toolErr(std::move(id),
                   Error(fmt::format("verify after import: {} of {} checks failed (first: {})",
                                     verified->Failed, verified->Checks.size(), first)));
  }
  return structured(std::move(id), [&](JsonWriter& w) -> Status {
    w.beginObject();
    w.integerMember("deferred", verified->Skipped);
    w.integerMember("failed", verified->Failed);
    w.stringMember("imported_to", *root);
    w.key("manifest");
    nestIndented(w, manifest::Encode(verified->Manifest), 1);
    w.integerMember("passed", verified->Passed);
    w.endObject();
    return {};
  });
}

RpcResponse verifyTool(std::string id, json& object) {
  Args a(object);
  std::string rootArg = a.text("root");
  if (auto st = a.status(); !st) return toolErr(std::move(id), st.error());
  auto root = resolveRoot(rootArg.empty() ? "." : rootArg);
  if (!root) return toolErr(std::move(id), root.error());
  auto result = verify::Run(*root);
  if (!result) return toolErr(std::move(id), result.error());
  return structured(std::move(id), [&](JsonWriter& w) -> Status {
    verify::Encode(w, *result);
    return {};
  });
}

RpcResponse sealTool(std::string id, json& object) {
  Args a(object);
  const schema::Bundle bundle = a.bundle("bundle");
  std::string passphrase = a.text("passphrase");
  const std::int64_t words = a.integer("words");
  if (auto st = a.status(); !st) return toolErr(std::move(id), st.error());
  auto plain = compactBundle(bundle);
  if (!plain) return toolErr(std::move(id), plain.error());
  const bool generated = passphrase.empty();
  if (generated) {
    // The schema's bounds hold at call time too: a count from 1 up outside
    // them is refused in the words of the seal command.
    if (words >= 1 && (words < transfer::kMinWords || words > transfer::kMaxWords)) {
      return toolErr(std::move(id), Error(transfer::wordCountError("words", words)));
    }
    auto made = transfer::GeneratePassphrase(words < 1 ? 0 : static_cast<int>(words));
    if (!made) return toolErr(std::move(id), made.error());
    passphrase = std::move(*made);
  }
  auto sealed = transfer::Seal(*plain, passphrase);
  if (!sealed) return toolErr(std::move(id), sealed.error());
  return structured(std::move(id), [&](JsonWriter& w) -> Status {
    w.beginObject();
    w.integerMember("bytes_sealed", static_cast<std::int64_t>(sealed->size()));
    if (generated) w.stringMember("passphrase", passphrase);
    w.stringMember("sealed_base64", base::encodeBase64(*sealed));
    w.endObject();
    return {};
  });
}

RpcResponse unsealTool(std::string id, json& object) {
  Args a(object);
  const std::string sealedText = a.text("sealed_base64");
  const std::string passphrase = a.text("passphrase");
  if (auto st = a.status(); !st) return toolErr(std::move(id), st.error());
  auto blob = base::decodeBase64(sealedText);
  if (!blob) return toolErr(std::move(id), blob.error().wrap("decode sealed_base64"));
  auto plain = transfer::Unseal(*blob, passphrase);
  if (!plain) return toolErr(std::move(id), plain.error());
  auto bundle = schema::decodeBundle(*plain);
  if (!bundle) return toolErr(std::move(id), bundle.error().wrap("decode unsealed bundle"));
  return structured(std::move(id), [&](JsonWriter& w) -> Status {
    TRY_ASSIGN(const std::string text, schema::encodeBundle(*bundle, true));
    w.raw(text);
    return {};
  });
}

RpcResponse githubTool(std::string id, json& object) {
  Args a(object);
  const std::string username = a.text("username");
  std::string token = a.text("token");
  if (auto st = a.status(); !st) return toolErr(std::move(id), st.error());
  auto r = bootstrap::NewGitHubClient(std::move(token)).FromGitHub(username);
  if (r.error) return toolErr(std::move(id), *r.error);
  if (!r.bundle) return toolErr(std::move(id), Error("github source gave no bundle"));
  const bootstrap::GitHubStats stats = r.stats.value_or(bootstrap::GitHubStats{});
  return structured(std::move(id), [&](JsonWriter& w) -> Status {
    w.beginObject();
    TRY(bundleMember(w, "bundle", *r.bundle, 1));
    w.stringMember("note", kGithubNote);
    w.key("stats");
    w.beginObject();
    w.integerMember("ReposFetched", stats.ReposFetched);
    w.integerMember("CommitsFetched", stats.CommitsFetched);
    w.integerMember("IssuesFetched", stats.IssuesFetched);
    w.integerMember("PRsFetched", stats.PRsFetched);
    w.boolMember("RateLimited", stats.RateLimited);
    textsOrNull(w, "Errors", stats.Errors);
    w.endObject();
    w.endObject();
    return {};
  });
}

RpcResponse rssTool(std::string id, json& object) {
  Args a(object);
  const std::string feed = a.text("feed_url");
  if (auto st = a.status(); !st) return toolErr(std::move(id), st.error());
  if (feed.empty()) return toolErr(std::move(id), Error("feed_url required"));
  auto r = bootstrap::NewRSSClient().FromRSS(feed);
  if (r.error) return toolErr(std::move(id), *r.error);
  if (!r.bundle) return toolErr(std::move(id), Error("feed source gave no bundle"));
  const bootstrap::RSSStats stats = r.stats.value_or(bootstrap::RSSStats{});
  return structured(std::move(id), [&](JsonWriter& w) -> Status {
    w.beginObject();
    TRY(bundleMember(w, "bundle", *r.bundle, 1));
    w.stringMember("note", kRSSNote);
    w.key("stats");
    w.beginObject();
    w.stringMember("FeedTitle", stats.FeedTitle);
    w.integerMember("ItemsFetched", stats.ItemsFetched);
    w.boolMember("Truncated", stats.Truncated);
    textsOrNull(w, "Errors", stats.Errors);
    w.endObject();
    w.endObject();
    return {};
  });
}

RpcResponse hnTool(std::string id, json& object) {
  Args a(object);
  const std::string username = a.text("username");
  if (auto st = a.status(); !st) return toolErr(std::move(id), st.error());
  if (username.empty()) return toolErr(std::move(id), Error("username required"));
  auto r = bootstrap::NewHNClient().FromHN(username);
  if (r.error) return toolErr(std::move(id), *r.error);
  if (!r.bundle) return toolErr(std::move(id), Error("hacker news source gave no bundle"));
  const bootstrap::HNStats stats = r.stats.value_or(bootstrap::HNStats{});
  return structured(std::move(id), [&](JsonWriter& w) -> Status {
    w.beginObject();
    TRY(bundleMember(w, "bundle", *r.bundle, 1));
    w.key("stats");
    w.beginObject();
    w.integerMember("CommentsFetched", stats.CommentsFetched);
    w.integerMember("StoriesFetched", stats.StoriesFetched);
    textsOrNull(w, "Errors", stats.Errors);
    w.endObject();
    w.endObject();
    return {};
  });
}

RpcResponse synthesizeTool(std::string id, json& object) {
  Args a(object);
  schema::Bundle bundle = a.bundle("bundle");
  std::string apiKey = a.text("api_key");
  const std::string model = a.text("model");
  const std::int64_t maxTokens = a.integer("max_tokens");
  if (auto st = a.status(); !st) return toolErr(std::move(id), st.error());
  if (apiKey.empty()) {
    return toolErr(std::move(id), Error("api_key is required (pass the user's ANTHROPIC_API_KEY)"));
  }
  const synthesize::Anthropic provider = synthesize::NewAnthropic(std::move(apiKey));
  auto report = synthesize::Enrich(bundle, provider, model, maxTokens);
  if (!report) return toolErr(std::move(id), report.error());
  return structured(std::move(id), [&](JsonWriter& w) -> Status {
    w.beginObject();
    TRY(bundleMember(w, "bundle", bundle, 1));
    w.key("report");
    enrichReport(w, *report);
    w.endObject();
    return {};
  });
}

RpcResponse enrichTool(std::string id, json& object) {
  Args a(object);
  const std::string githubUser = a.text("github_username");
  std::string githubToken = a.text("github_token");
  const std::string rssURL = a.text("rss_url");
  std::string apiKey = a.text("api_key");
  const std::string model = a.text("model");
  scrub::ScrubOptions options;
  options.Org = a.text("org");
  options.Blocklist = a.texts("blocklist");
  options.Mode = "auto";
  const bool skipSynthesize = a.flag("skip_synthesize");
  if (auto st = a.status(); !st) return toolErr(std::move(id), st.error());
  if (githubUser.empty() && rssURL.empty()) {
    return toolErr(std::move(id), Error("at least one of github_username or rss_url is required"));
  }
  std::optional<schema::Bundle> bundle;
  if (!githubUser.empty()) {
    auto r = bootstrap::NewGitHubClient(std::move(githubToken)).FromGitHub(githubUser);
    if (r.error) return toolErr(std::move(id), *r.error);
    if (!r.bundle) return toolErr(std::move(id), Error("github source gave no bundle"));
    bundle = std::move(*r.bundle);
  }
  if (!rssURL.empty()) {
    auto r = bootstrap::NewRSSClient().FromRSS(rssURL);
    if (!bundle) {
      if (r.error) return toolErr(std::move(id), *r.error);
      if (!r.bundle) return toolErr(std::move(id), Error("feed source gave no bundle"));
      bundle = std::move(*r.bundle);
    } else if (!r.error && r.bundle) {
      for (auto& m : r.bundle->Memories.items()) bundle->Memories.push_back(std::move(m));
      if (bundle->User.Name.empty()) bundle->User.Name = r.bundle->User.Name;
      bundle->Source.Tool = "multi-bootstrap";
    }
  }
  const bool synthSkipped = skipSynthesize || apiKey.empty();
  std::optional<synthesize::EnrichReport> synthReport;
  if (!synthSkipped) {
    const synthesize::Anthropic provider = synthesize::NewAnthropic(std::move(apiKey));
    // A failed synthesis leaves the bundle as it was and is not an error.
    if (auto r = synthesize::Enrich(*bundle, provider, model, 0); r) synthReport = *r;
  }
  const scrub::Report scrubbed = scrub::Run(*bundle, std::move(options));
  return structured(std::move(id), [&](JsonWriter& w) -> Status {
    w.beginObject();
    TRY(bundleMember(w, "bundle", *bundle, 1));
    w.key("scrub_report");
    scrub::EncodeReport(w, scrubbed);
    w.key("synth_report");
    if (synthReport) {
      enrichReport(w, *synthReport);
    } else {
      w.null();
    }
    w.boolMember("synth_skipped", synthSkipped);
    w.endObject();
    return {};
  });
}

RpcResponse diffTool(std::string id, json& object) {
  Args a(object);
  const schema::Bundle before = a.bundle("a");
  const schema::Bundle after = a.bundle("b");
  if (auto st = a.status(); !st) return toolErr(std::move(id), st.error());
  const diff::Result result = diff::Compute(before, after);
  return structured(std::move(id), [&](JsonWriter& w) -> Status {
    w.beginObject();
    w.boolMember("is_clean", diff::IsClean(result));
    w.key("result");
    diff::Encode(w, result);
    w.endObject();
    return {};
  });
}

RpcResponse reviewTool(std::string id, json& object) {
  Args a(object);
  schema::Bundle bundle = a.bundle("bundle");
  const double threshold = a.real("threshold");
  if (auto st = a.status(); !st) return toolErr(std::move(id), st.error());
  std::istringstream none;
  std::ostream discard(nullptr);
  const review::Result result = review::Run(bundle, none, discard, true, true, threshold);
  return structured(std::move(id), [&](JsonWriter& w) -> Status {
    w.beginObject();
    TRY(bundleMember(w, "bundle", bundle, 1));
    textsOrNull(w, "flagged", result.FlaggedNames);
    w.stringMember("note", kReviewNote);
    w.key("threshold");
    TRY(w.number(threshold));
    w.endObject();
    return {};
  });
}

RpcResponse signTool(std::string id, json& object) {
  Args a(object);
  const schema::Bundle bundle = a.bundle("bundle");
  if (auto st = a.status(); !st) return toolErr(std::move(id), st.error());
  auto data = compactBundle(bundle);
  if (!data) return toolErr(std::move(id), data.error());
  auto sig = signing::SignBytes(*data);
  if (!sig) return toolErr(std::move(id), sig.error());
  return structured(std::move(id), [&](JsonWriter& w) -> Status {
    w.beginObject();
    TRY(bundleMember(w, "bundle", bundle, 1));
    w.stringMember("note", kSignNote);
    w.key("sig");
    nestIndented(w, signing::serializeSig(sig->Record), 1);
    w.stringMember("sig_json", sig->Serialized);
    w.endObject();
    return {};
  });
}

RpcResponse verifySigTool(std::string id, json& object) {
  Args a(object);
  const schema::Bundle bundle = a.bundle("bundle");
  const std::string sigJSON = a.text("sig_json");
  const std::string pinned = a.text("pinned_public_key");
  if (auto st = a.status(); !st) return toolErr(std::move(id), st.error());
  auto data = compactBundle(bundle);
  if (!data) return toolErr(std::move(id), data.error());
  const signing::Verification v = pinned.empty() ? signing::VerifyBytes(*data, sigJSON)
                                                 : signing::VerifyPinned(*data, sigJSON, pinned);
  return structured(std::move(id), [&](JsonWriter& w) -> Status {
    w.beginObject();
    w.stringMember("error", v.valid() ? std::string() : v.Outcome.error().message);
    w.key("sig");
    if (v.Record) {
      nestIndented(w, signing::serializeSig(*v.Record), 1);
    } else {
      w.null();
    }
    w.boolMember("valid", v.valid());
    w.endObject();
    return {};
  });
}

struct ToolHandler {
  std::string_view name;
  Handler run;
};

constexpr ToolHandler kHandlers[] = {
    {"kestrove_detect", detectTool},
    {"kestrove_export", exportTool},
    {"kestrove_scrub", scrubTool},
    {"kestrove_import", importTool},
    {"kestrove_verify", verifyTool},
    {"kestrove_seal", sealTool},
    {"kestrove_bootstrap_github", githubTool},
    {"kestrove_synthesize", synthesizeTool},
    {"kestrove_enrich", enrichTool},
    {"kestrove_diff", diffTool},
    {"kestrove_review", reviewTool},
    {"kestrove_sign", signTool},
    {"kestrove_verify_sig", verifySigTool},
    {"kestrove_bootstrap_rss", rssTool},
    {"kestrove_bootstrap_hn", hnTool},
    {"kestrove_unseal", unsealTool},
};

}  // namespace

RpcResponse handleToolCall(std::string id, json params) {
  if (params.is_null()) params = json::object();
  if (!params.is_object()) {
    return errResp(std::move(id), kInvalidParams,
                   fmt::format("invalid params: cannot read a JSON {} as call parameters",
                               base::jsonTypeName(params)));
  }
  std::string name;
  if (const json* n = base::findMember(params, "name"); n != nullptr && !n->is_null()) {
    if (!n->is_string()) {
      return errResp(
          std::move(id), kInvalidParams,
          fmt::format("invalid params: \"name\" must be a string, not {}", base::jsonTypeName(*n)));
    }
    name = n->get<std::string>();
  }
  for (const ToolHandler& h : kHandlers) {
    if (h.name != name) continue;
    if (h.name == "kestrove_detect") {
      json none = json::object();
      return h.run(std::move(id), none);
    }
    auto args = argumentsOf(params);
    if (!args) return toolErr(std::move(id), args.error());
    return h.run(std::move(id), *args);
  }
  return errResp(std::move(id), kInvalidParams, "unknown tool: " + name);
}

}  // namespace ostrivel::mcpserver
