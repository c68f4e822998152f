#include "bootstrap/client.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "base/http.hpp"
#include "base/json.hpp"
#include "secrets/secret_text.hpp"
#include "base/strings.hpp"

#ifndef OSTRIVEL_SOURCE_REPOSITORY
#define OSTRIVEL_SOURCE_REPOSITORY "ostrivel/ostrivel"
#endif

namespace ostrivel::bootstrap {

std::string githubBaseURL() {
  return base::baseURLSetting("OSTRIVEL_GITHUB_API_URL", "https://api.github.com");
}
std::string hnBaseURL() {
  return base::baseURLSetting("OSTRIVEL_HN_API_URL", "https://hn.algolia.com");
}
std::string devtoBaseURL() {
  return base::baseURLSetting("OSTRIVEL_DEVTO_API_URL", "https://dev.to");
}
std::string stackExchangeBaseURL() {
  return base::baseURLSetting("OSTRIVEL_STACKEXCHANGE_API_URL", "https://api.stackexchange.com");
}

std::string userAgent(std::string_view version) {
  return fmt::format("kestrove/{} (+https://github.com/{})", version, OSTRIVEL_SOURCE_REPOSITORY);
}

base::HttpClient newSourceHttp(std::size_t maxBodyBytes) {
  base::HttpOptions opts;
  opts.timeout = base::outsideTimeout(kSourceTimeout);
  opts.followRedirects = true;
  opts.maxRedirects = 10;
  opts.maxBodyBytes = maxBodyBytes;
  return base::HttpClient(opts);
}

namespace {

// The credentials among `headers`: each secret header's value, and the part
// after its scheme word ("Bearer <token>" gives the token too).
std::vector<std::string> sentCredentials(const std::vector<base::HttpHeader>& headers) {
  std::vector<std::string> out;
  for (const base::HttpHeader& h : headers) {
    const std::string lower = base::toLowerAscii(h.name);
    if (!h.secret && lower != "authorization" && lower != "proxy-authorization" &&
        lower != "cookie") {
      continue;
    }
    out.push_back(h.value);
    if (const std::size_t blank = h.value.find(' '); blank != std::string::npos) {
      out.emplace_back(base::trimSpace(std::string_view(h.value).substr(blank + 1)));
    }
  }
  return out;
}

}  // namespace

namespace {

// The answer for a parse, its body without the credentials we sent, or the
// error `getJson` gives for it.
Result<base::HttpResponse> fetchJsonAnswer(const base::HttpClient& http, const std::string& url,
                                           const std::vector<base::HttpHeader>& headers,
                                           bool detectRateLimit, bool* rateLimited) {
  base::HttpRequest req;
  req.url = url;
  req.headers = headers;
  TRY_ASSIGN(base::HttpResponse resp, http.send(req));
  // A body that broke off counts as what was read; the parse then tells. A
  // credential we sent that the answer repeats (an error echoing the
  // Authorization header) is taken out first, so it reaches neither an error
  // text nor a decoded field that the bundle carries.
  const std::vector<std::string> sent = sentCredentials(headers);
  std::string body = sent.empty() ? std::move(resp.body) : secrets::withoutKeys(resp.body, sent);
  if (detectRateLimit && resp.status == 403 && body.find("rate limit") != std::string::npos) {
    if (rateLimited != nullptr) *rateLimited = true;
    return fail(fmt::format("{}: {}", resp.statusText(), firstN(body, 200)));
  }
  if (resp.status < 400) {
    resp.body = std::move(body);
    return resp;
  }
  return fail(
      fmt::format("GET {}: {} ({})", base::redactUrl(url), resp.statusText(), firstN(body, 200)));
}

}  // namespace

Result<nlohmann::json> getJson(const base::HttpClient& http, const std::string& url,
                               const std::vector<base::HttpHeader>& headers, bool detectRateLimit,
                               bool* rateLimited) {
  TRY_ASSIGN(const base::HttpResponse resp,
             fetchJsonAnswer(http, url, headers, detectRateLimit, rateLimited));
  auto parsed = base::parseJson(resp.body);
  if (!parsed) return fail(base::unparsedBodyError(resp, std::move(parsed.error())));
  return parsed;
}

Status getJsonAnswer(const base::HttpClient& http, const std::string& url,
                     const std::vector<base::HttpHeader>& headers, AnswerReader& reader,
                     bool detectRateLimit, bool* rateLimited) {
  TRY_ASSIGN(const base::HttpResponse resp,
             fetchJsonAnswer(http, url, headers, detectRateLimit, rateLimited));
  if (auto parsed = base::parseJsonEvents(resp.body, reader); !parsed) {
    return fail(base::unparsedBodyError(resp, std::move(parsed.error())));
  }
  if (reader.error) return fail(*reader.error);
  return {};
}

// ---------------------------------------------------------------------------

AnswerReader::AnswerReader(std::span<const std::string_view> keys, Of of, Element element,
                           std::function<void()> start)
    : keys_(keys),
      of_(of),
      element_(std::move(element)),
      start_(std::move(start)),
      rootBuilder_(root) {}

template <class Event>
bool AnswerReader::scalar(Event event) {
  if (skipDepth_ > 0) return true;
  if (skipNext_) {
    skipNext_ = false;
    return true;
  }
  itemsNext_ = false;
  if (elementBuilder_) return event(*elementBuilder_);
  if (elementsDepth_ != 0 && depth_ == elementsDepth_) {
    current_ = nullptr;
    base::JsonDomBuilder one(current_);
    if (!event(one)) return false;
    return finishElement();
  }
  return event(rootBuilder_);
}

bool AnswerReader::open(bool array) {
  const auto start = [array](base::JsonDomBuilder& b) {
    return array ? b.start_array(0) : b.start_object(0);
  };
  if (skipDepth_ > 0 || skipNext_) {
    skipNext_ = false;
    ++skipDepth_;
    ++depth_;
    return true;
  }
  const bool items = std::exchange(itemsNext_, false);
  if (array && !elementBuilder_ && (depth_ == 0 || items)) {
    // A list whose elements are taken one at a time: `root` gets it empty.
    if (!rootBuilder_.start_array(0) || !rootBuilder_.end_array()) return false;
    ++depth_;
    elementsDepth_ = depth_;
    handing_ = element_ && (items ? of_ == Of::kItems : of_ == Of::kList);
    if (handing_ && start_) start_();
    return true;
  }
  if (!elementBuilder_ && elementsDepth_ != 0 && depth_ == elementsDepth_) {
    current_ = nullptr;
    elementBuilder_.emplace(current_);
  }
  ++depth_;
  return start(elementBuilder_ ? *elementBuilder_ : rootBuilder_);
}

bool AnswerReader::close(bool array) {
  --depth_;
  if (skipDepth_ > 0) {
    --skipDepth_;
    return true;
  }
  if (!elementBuilder_ && elementsDepth_ != 0 && depth_ + 1 == elementsDepth_) {
    elementsDepth_ = 0;  // the taken list ends
    return true;
  }
  base::JsonDomBuilder& b = elementBuilder_ ? *elementBuilder_ : rootBuilder_;
  if (!(array ? b.end_array() : b.end_object())) return false;
  if (elementBuilder_ && elementBuilder_->depth() == 0) return finishElement();
  return true;
}

bool AnswerReader::finishElement() {
  elementBuilder_.reset();
  if (handing_ && !error) {
    if (Status st = element_(current_); !st) error = st.error();
  }
  current_ = nullptr;
  return true;
}

bool AnswerReader::null() {
  return scalar([](base::JsonDomBuilder& b) { return b.null(); });
}
bool AnswerReader::boolean(bool v) {
  return scalar([v](base::JsonDomBuilder& b) { return b.boolean(v); });
}
bool AnswerReader::number_integer(number_integer_t v) {
  return scalar([v](base::JsonDomBuilder& b) { return b.number_integer(v); });
}
bool AnswerReader::number_unsigned(number_unsigned_t v) {
  return scalar([v](base::JsonDomBuilder& b) { return b.number_unsigned(v); });
}
bool AnswerReader::number_float(number_float_t v, const string_t& s) {
  return scalar([v, &s](base::JsonDomBuilder& b) { return b.number_float(v, s); });
}
bool AnswerReader::string(string_t& v) {
  return scalar([&v](base::JsonDomBuilder& b) { return b.string(v); });
}
bool AnswerReader::binary(binary_t& v) {
  return scalar([&v](base::JsonDomBuilder& b) { return b.binary(v); });
}
bool AnswerReader::start_object(std::size_t) { return open(false); }
bool AnswerReader::end_object() { return close(false); }
bool AnswerReader::start_array(std::size_t) { return open(true); }
bool AnswerReader::end_array() { return close(true); }
bool AnswerReader::parse_error(std::size_t, const std::string&,
                               const nlohmann::detail::exception&) {
  return false;
}

bool AnswerReader::key(string_t& name) {
  if (skipDepth_ > 0) return true;
  const bool kept = std::any_of(keys_.begin(), keys_.end(),
                                [&](std::string_view k) { return base::equalFold(name, k); });
  if (!kept) {
    skipNext_ = true;
    return true;
  }
  if (!elementBuilder_) {
    itemsNext_ = depth_ == 1 && elementsDepth_ == 0 && name == "items";
    return rootBuilder_.key(name);
  }
  return elementBuilder_->key(name);
}

// ---------------------------------------------------------------------------

Fields::Fields(const nlohmann::json& object, std::optional<Error>& error)
    : object_(&object), error_(error) {}

Error unmarshalError(const nlohmann::json& value, std::string_view what) {
  return Error(fmt::format("json: cannot unmarshal {} into {}", base::jsonTypeName(value), what));
}

const nlohmann::json* Fields::member(std::string_view key, bool (*ok)(const nlohmann::json&),
                                     std::string_view kind) {
  if (error_) return nullptr;
  const nlohmann::json* v = base::findMember(*object_, key);
  if (v == nullptr || v->is_null()) return nullptr;
  if (!ok(*v)) {
    error_ = unmarshalError(*v, fmt::format("field {} of type {}", key, kind));
    return nullptr;
  }
  return v;
}

std::string Fields::text(std::string_view key) {
  const auto* v = member(
      key, [](const nlohmann::json& j) { return j.is_string(); }, "string");
  return v == nullptr ? std::string() : v->get<std::string>();
}

std::int64_t Fields::integer(std::string_view key) {
  const auto* v = member(
      key, [](const nlohmann::json& j) { return j.is_number_integer(); }, "int");
  if (v == nullptr) return 0;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      error_ = Error(fmt::format("json: cannot unmarshal number into field {} of type int", key));
      return 0;
    }
    return static_cast<std::int64_t>(u);
  }
  return v->get<std::int64_t>();
}

bool Fields::flag(std::string_view key) {
  const auto* v = member(
      key, [](const nlohmann::json& j) { return j.is_boolean(); }, "bool");
  return v != nullptr && v->get<bool>();
}

std::vector<std::string> Fields::texts(std::string_view key) {
  const auto* v = member(
      key, [](const nlohmann::json& j) { return j.is_array(); }, "[]string");
  std::vector<std::string> out;
  if (v == nullptr) return out;
  for (const auto& item : *v) {
    if (item.is_null()) {
      out.emplace_back();
    } else if (!item.is_string()) {
      error_ = unmarshalError(item, fmt::format("field {} of type string", key));
      return {};
    } else {
      out.push_back(item.get<std::string>());
    }
  }
  return out;
}

base::Time Fields::time(std::string_view key) {
  const auto* v = member(
      key, [](const nlohmann::json& j) { return j.is_string(); }, "time");
  if (v == nullptr) return base::Time{};
  auto t = base::parseRFC3339(v->get<std::string>());
  if (!t) {
    error_ = Error(fmt::format("field {}: {}", key, t.error().message));
    return base::Time{};
  }
  return *t;
}

const nlohmann::json* Fields::object(std::string_view key) {
  return member(
      key, [](const nlohmann::json& j) { return j.is_object(); }, "struct");
}

const nlohmann::json* Fields::array(std::string_view key) {
  return member(
      key, [](const nlohmann::json& j) { return j.is_array(); }, "slice");
}

// ---------------------------------------------------------------------------

schema::Memory memoryFromTemplate(Template t) {
  const std::string dev(kDevName);
  schema::Memory m;
  m.Type = "user";
  const auto set = [&m](std::string id, std::string name, std::string description,
                        double confidence = 0, std::string source = "") {
    m.ID = std::move(id);
    m.Name = std::move(name);
    m.Description = std::move(description);
    m.Confidence = confidence;
    m.Source = std::move(source);
  };
  switch (t) {
    case Template::kDevtoTags:
      set("mem-devto-tags", dev + " article tags (topic focus)",
          "tags applied across recent " + dev + " articles \u2014 signal for domain focus");
      break;
    case Template::kDevtoCadence:
      set("mem-devto-cadence", "Publishing cadence (" + dev + ")",
          "how frequently the author publishes " + dev + " articles", 0.95);
      break;
    case Template::kDevtoVoice:
      set("mem-devto-voice", dev + " title + description voice",
          "recent article titles and descriptions \u2014 public writing voice signal");
      break;
    case Template::kGithubLangmix:
      set("mem-github-langmix", "Primary languages (from public repos)",
          "Detected programming-language distribution from GitHub repo metadata", 1.0);
      break;
    case Template::kGithubTopics:
      set("mem-github-topics", "Public repo topics (domain focus signal)",
          "Topic labels applied across public repos \u2014 rough signal of domain interests", 0.7);
      break;
    case Template::kGithubRepo:
      set("", "", "", 1.0);
      break;
    case Template::kGithubCommitVoice:
      set("mem-github-commit-voice", "Commit message style (from recent public commits)",
          "Detected commit-message patterns \u2014 indicative of writing voice");
      break;
    case Template::kGithubPrVoice:
      set("mem-github-pr-voice", "PR authoring voice",
          "Recent PR titles \u2014 indicative of how changes are proposed");
      break;
    case Template::kHnStories:
      set("mem-hn-stories", "Recent HN submissions",
          "titles + points of recent Hacker News submissions \u2014 signal for domain focus and "
          "taste");
      break;
    case Template::kHnCommentVoice:
      set("mem-hn-comment-voice", "Recent HN comment voice sample",
          "excerpts from recent HN comments \u2014 strong public voice signal");
      break;
    case Template::kHnTopComments:
      set("mem-hn-top-comments", "HN top-upvoted comments",
          "highest-karma recent comments \u2014 what the community validates in this author's "
          "writing",
          0.8, "hn:top-comments");
      break;
    case Template::kRssCadence:
      set("mem-rss-cadence", "Publishing cadence (from RSS feed)",
          "how frequently the author ships writing", 0.95);
      break;
    case Template::kRssTopics:
      set("mem-rss-topics", "Writing topics (from RSS titles)",
          "most-frequent content-bearing words across post titles");
      break;
    case Template::kRssVoice:
      set("mem-rss-voice", "Writing voice sample (from RSS feed)",
          "recent post titles + opening sentences \u2014 primary public voice signal");
      break;
    case Template::kSoTopTags:
      set("mem-so-top-tags", "Stack Overflow top tags (domain expertise)",
          "tags where the user has highest score \u2014 strong signal for domain depth");
      break;
    case Template::kSoTopAnswers:
      set("mem-so-top-answers", "Stack Overflow top-voted answers (teaching voice)",
          "highest-scoring answers \u2014 how this user teaches / explains in public");
      break;
    case Template::kSoProfile:
      set("mem-so-profile", "Stack Overflow profile metrics", "measurable public-reputation signal",
          1.0);
      break;
  }
  return m;
}

schema::Bundle newSourceBundle(std::string tool, std::string root) {
  return schema::newBundle(std::move(tool), std::move(root));
}

double confidenceFromCount(std::int64_t n, std::int64_t lo, std::int64_t hi) {
  if (n >= hi) return 0.9;
  if (n < lo) return 0.5;
  return (static_cast<double>(n - lo) * 0.4) / static_cast<double>(hi - lo) + 0.5;
}

std::string firstN(std::string_view text, std::size_t n) {
  if (text.size() <= n) return std::string(text);
  std::string out(base::cutUtf8(text, n == 0 ? 0 : n - 1));
  out += "\u2026";
  return out;
}

std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (const auto t : texts) {
    if (!t.empty()) return std::string(t);
  }
  return "";
}

std::string safeSlug(std::string_view text) {
  const std::string lower = base::toLowerSimple(text);
  std::string out;
  bool lastWasDash = false;
  for (std::size_t i = 0; i < lower.size();) {
    const base::Rune r = base::decodeRune(lower, i);
    i += r.len;
    if ((r.cp >= 'a' && r.cp <= 'z') || (r.cp >= '0' && r.cp <= '9')) {
      out += static_cast<char>(r.cp);
      lastWasDash = false;
    } else if (!out.empty() && !lastWasDash) {
      out += '-';
      lastWasDash = true;
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::vector<std::pair<std::string, std::int64_t>> rankCounts(
    std::vector<std::pair<std::string, std::int64_t>> counts, std::size_t limit) {
  std::sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  if (counts.size() > limit) counts.resize(limit);
  return counts;
}

std::string formatRankedCounts(const std::vector<std::pair<std::string, std::int64_t>>& ranked) {
  std::string out;
  for (const auto& [key, count] : ranked) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{}({})", key, count);
  }
  return out;
}

namespace {

constexpr std::int64_t kMaxDuration = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinDuration = std::numeric_limits<std::int64_t>::min();

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMaxDuration : kMinDuration;
  return sum;
}

// a - b in nanoseconds, saturating at the largest duration either way.
std::int64_t subNanos(const base::Time& a, const base::Time& b) {
  std::int64_t secs = 0, nanos = 0;
  if (__builtin_sub_overflow(a.unixSeconds, b.unixSeconds, &secs) ||
      __builtin_mul_overflow(secs, std::int64_t{1'000'000'000}, &nanos)) {
    return a > b ? kMaxDuration : kMinDuration;
  }
  return saturatingAdd(nanos, std::int64_t{a.nanos} - b.nanos);
}

}  // namespace

std::optional<Cadence> publishingCadence(std::vector<base::Time> dates) {
  if (dates.size() < 2) return std::nullopt;
  std::sort(dates.begin(), dates.end(),
            [](const base::Time& a, const base::Time& b) { return a > b; });
  std::int64_t total = 0;
  for (std::size_t i = 1; i < dates.size(); ++i) {
    total = saturatingAdd(total, subNanos(dates[i - 1], dates[i]));
  }
  const std::int64_t avg = total / static_cast<std::int64_t>(dates.size() - 1);
  constexpr std::int64_t kNanosPerDay = 24LL * 3600 * 1'000'000'000;
  Cadence c;
  c.dates = dates.size();
  c.days = avg / kNanosPerDay;
  if (c.days <= 1) {
    c.label = "roughly daily";
  } else if (c.days <= 3) {
    c.label = "a few times per week";
  } else if (c.days <= 9) {
    c.label = "weekly";
  } else if (c.days <= 19) {
    c.label = "bi-weekly";
  } else if (c.days <= 44) {
    c.label = "monthly";
  } else {
    c.label = "sporadic";
  }
  const base::CivilTime day = base::civil(dates.front());
  c.mostRecent = fmt::format("{:04d}-{:02d}-{:02d}", day.year, day.month, day.day);
  return c;
}

std::string collapseSpace(std::string_view text) {
  std::string out;
  bool pendingBlank = false;
  for (std::size_t i = 0; i < text.size();) {
    const base::Rune r = base::decodeRune(text, i);
    if (r.valid && base::isUnicodeSpace(r.cp)) {
      pendingBlank = !out.empty();
    } else {
      if (pendingBlank) out += ' ';
      pendingBlank = false;
      out.append(text.substr(i, r.len));
    }
    i += r.len;
  }
  return out;
}

namespace {

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out += to;
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

const RE2& tagPattern() {
  // Bytewise, so a tag holding invalid UTF-8 is still one tag.
  static const RE2 kTag("<[^>]+>", [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    return o;
  }());
  return kTag;
}

std::string cleanHTML(std::string_view html, std::string_view apostrophe,
                      std::string_view tagWith) {
  std::string s(html);
  replaceAll(s, apostrophe, "'");
  replaceAll(s, "&quot;", "\"");
  replaceAll(s, "&lt;", "<");
  replaceAll(s, "&gt;", ">");
  replaceAll(s, "&amp;", "&");
  RE2::GlobalReplace(&s, tagPattern(), tagWith);
  return collapseSpace(s);
}

// Built at process start, as the other fixed tables are.
[[maybe_unused]] const bool kTagPatternReady = tagPattern().ok();

}  // namespace

std::string stripHTML(std::string_view html) {
  return cleanHTML(html, "&#x27;", "");
}
std::string stripAnswerHTML(std::string_view html) {
  return cleanHTML(html, "&#39;", " ");
}

std::string stripTagsCollapse(std::string_view html) {
  std::string s(html);
  RE2::GlobalReplace(&s, tagPattern(), "");
  return collapseSpace(s);
}

}  // namespace ostrivel::bootstrap
