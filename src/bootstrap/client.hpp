#pragma once

// What the public-profile sources share: their settings (base URLs, the
// User-Agent), the JSON GET routine and its error form, the lenient JSON
// field reader, the fixed memory templates and the small text helpers
// (confidence ramp, byte cut, slug, ranked counts, publishing cadence, HTML
// clean-up).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::bootstrap {

// The short name of the DEV community (Forem) inside texts and messages.
inline constexpr std::string_view kDevName = "DEV";

// Each service's base URL: the environment variable when set and not empty
// (a trailing "/" dropped), else the public address.
//   OSTRIVEL_GITHUB_API_URL         https://api.github.com
//   OSTRIVEL_HN_API_URL             https://hn.algolia.com       (the client adds /api/v1)
//   OSTRIVEL_DEVTO_API_URL          https://dev.to               (the client adds /api)
//   OSTRIVEL_STACKEXCHANGE_API_URL  https://api.stackexchange.com (the client adds /2.3)
[[nodiscard]] std::string githubBaseURL();
[[nodiscard]] std::string hnBaseURL();
[[nodiscard]] std::string devtoBaseURL();
[[nodiscard]] std::string stackExchangeBaseURL();

// "kestrove/<version> (+<project repository URL>)".
[[nodiscard]] std::string userAgent(std::string_view version);

// The most an answer of a source may hold once decoded. A page of a hundred
// GitHub repositories is well under 1 MiB and the other sources ask for pages
// of 15 to 30 items, so these leave a wide margin while a compressed answer
// that unpacks to gigabytes stops early. The feed's body is cut at
// kFeedReadLimit instead.
inline constexpr std::size_t kGitHubAnswerLimit = std::size_t{16} << 20;
inline constexpr std::size_t kSourceAnswerLimit = std::size_t{8} << 20;

// How long one exchange with a source may take, from the connection to the
// answer's last byte.
inline constexpr std::chrono::seconds kSourceTimeout{30};

// The HTTP client every source gets: `kSourceTimeout` (or
// `base::outsideTimeout`'s setting) for the whole exchange, redirects followed
// (at most ten), a decoded body of at most `maxBodyBytes`.
[[nodiscard]] base::HttpClient newSourceHttp(std::size_t maxBodyBytes = kSourceAnswerLimit);

// Fetches `url` and parses its JSON answer. Errors: the transport error
// unchanged; with `detectRateLimit`, a 403 whose body holds "rate limit"
// gives "<status>: <body cut to 200 bytes>" and sets `*rateLimited`; a status
// of 400 or more gives "GET <url>: <status> (<body cut to 200 bytes>)"; a
// body that is not JSON gives the parser's error. A body that broke off is
// parsed as far as it came; when that does not parse, the break is the error
// (a time-out says it timed out).
[[nodiscard]] Result<nlohmann::json> getJson(const base::HttpClient& http, const std::string& url,
                                             const std::vector<base::HttpHeader>& headers,
                                             bool detectRateLimit = false,
                                             bool* rateLimited = nullptr);

// Reads a source's JSON answer keeping only what a decoder looks at, so that
// an answer of millions of small values never stands as a document: a member
// whose name equals one of `keys` under simple case folding is kept with its
// value (its own members pruned the same way), any other member is passed
// over whole. The elements of an answer that is an array, and those of the
// member named exactly "items" of an answer that is an object when that
// member is an array, are taken one at a time as each is whole and dropped:
// with `of` naming that array (kList, kItems) each is handed to `element`,
// and `start` is called as the array opens (a repeated "items" member starts
// again, as a document keeps the last); the other array's elements are only
// dropped. What is not taken is built in `root`, a taken array as an empty
// one. The first error of `element` stays in `error`, and no element is
// handed to it after that; the parse goes on, so that an answer that is no
// JSON fails as such.
class AnswerReader final : public base::JsonEvents {
 public:
  using Element = std::function<Status(const nlohmann::json&)>;
  enum class Of { kList, kItems };

  explicit AnswerReader(std::span<const std::string_view> keys, Of of = Of::kList,
                        Element element = {}, std::function<void()> start = {});

  bool null() override;
  bool boolean(bool v) override;
  bool number_integer(number_integer_t v) override;
  bool number_unsigned(number_unsigned_t v) override;
  bool number_float(number_float_t v, const string_t& s) override;
  bool string(string_t& v) override;
  bool binary(binary_t& v) override;
  bool start_object(std::size_t n) override;
  bool key(string_t& name) override;
  bool end_object() override;
  bool start_array(std::size_t n) override;
  bool end_array() override;
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override;

  nlohmann::json root;
  std::optional<Error> error;

 private:
  // Where a value's event goes: nowhere (inside a member passed over), to the
  // element being built, or to `root`.
  template <class Event>
  bool scalar(Event event);
  bool open(bool array);
  bool close(bool array);
  bool finishElement();

  std::span<const std::string_view> keys_;
  Of of_;
  Element element_;
  std::function<void()> start_;
  base::JsonDomBuilder rootBuilder_;
  nlohmann::json current_;
  std::optional<base::JsonDomBuilder> elementBuilder_;
  std::size_t depth_ = 0;           // of the document, members passed over included
  std::size_t skipDepth_ = 0;       // > 0 inside a member passed over
  bool skipNext_ = false;           // the next value belongs to a member passed over
  std::size_t elementsDepth_ = 0;   // the depth of a taken array's elements, 0 when none
  bool handing_ = false;            // the taken array's elements go to `element_`
  bool itemsNext_ = false;          // the next value is the answer's "items"
};

// `getJson` reading the answer through `reader` instead of into a document.
[[nodiscard]] Status getJsonAnswer(const base::HttpClient& http, const std::string& url,
                                   const std::vector<base::HttpHeader>& headers,
                                   AnswerReader& reader, bool detectRateLimit = false,
                                   bool* rateLimited = nullptr);

// Reads the members of one JSON object into record fields the lenient way:
// names match without regard to letter case (an exact match preferred), a
// missing or null member leaves the zero value, and the first member of the
// wrong type is kept as the error ("json: cannot unmarshal <type> into field
// <key> of type <kind>"), after which every read gives zero values.
class Fields {
 public:
  Fields(const nlohmann::json& object, std::optional<Error>& error);

  [[nodiscard]] std::string text(std::string_view key);
  [[nodiscard]] std::int64_t integer(std::string_view key);
  [[nodiscard]] bool flag(std::string_view key);
  [[nodiscard]] std::vector<std::string> texts(std::string_view key);
  // An RFC 3339 time; the zero time when missing or null.
  [[nodiscard]] base::Time time(std::string_view key);
  // A member that must be an object when present; null when missing or null.
  [[nodiscard]] const nlohmann::json* object(std::string_view key);
  // A member that must be an array when present; null when missing or null.
  [[nodiscard]] const nlohmann::json* array(std::string_view key);

 private:
  const nlohmann::json* member(std::string_view key, bool (*ok)(const nlohmann::json&),
                               std::string_view kind);
  const nlohmann::json* object_;
  std::optional<Error>& error_;
};

// `decode` of the fetched document, or the fetch's error.
template <class Decode>
auto decodeAs(Result<nlohmann::json> fetched, Decode decode) -> decltype(decode(*fetched)) {
  if (!fetched) return std::unexpected(fetched.error());
  return decode(*fetched);
}

// The error for a JSON answer of the wrong shape where a list or a record was
// expected: "json: cannot unmarshal <type> into <what>".
[[nodiscard]] Error unmarshalError(const nlohmann::json& value, std::string_view what);

// What an entry point gives back. Which parts are set with an error differs
// by source; callers decide that a source failed by `error` alone.
template <class Stats>
struct SourceResult {
  std::optional<schema::Bundle> bundle;
  std::optional<Stats> stats;
  std::optional<Error> error;
};

// The seventeen fixed memory records a source's memories start from.
enum class Template {
  kDevtoTags = 1,
  kDevtoCadence,
  kDevtoVoice,
  kGithubLangmix,
  kGithubTopics,
  kGithubRepo,
  kGithubCommitVoice,
  kGithubPrVoice,
  kHnStories,
  kHnCommentVoice,
  kHnTopComments,
  kRssCadence,
  kRssTopics,
  kRssVoice,
  kSoTopTags,
  kSoTopAnswers,
  kSoProfile,
};
[[nodiscard]] schema::Memory memoryFromTemplate(Template t);

// The frame of every source's bundle: schema id, now in UTC, a read-only
// source record for `tool` at `root`, nothing else.
[[nodiscard]] schema::Bundle newSourceBundle(std::string tool, std::string root);

// n >= hi: 0.9; n < lo: 0.5; otherwise a straight ramp between them.
[[nodiscard]] double confidenceFromCount(std::int64_t n, std::int64_t lo, std::int64_t hi);

// `text` when at most `n` bytes; else its longest prefix of at most n - 1
// bytes that ends on a whole UTF-8 character, followed by "…".
[[nodiscard]] std::string firstN(std::string_view text, std::size_t n);

[[nodiscard]] std::string firstNonEmpty(std::initializer_list<std::string_view> texts);

// The slug as the sources form IDs: lower case, a-z and 0-9 kept, each run of
// anything else one "-", "-" trimmed at both ends; may be empty.
[[nodiscard]] std::string safeSlug(std::string_view text);

// Pairs sorted by count descending, then key ascending bytewise, cut to the
// first `limit`.
[[nodiscard]] std::vector<std::pair<std::string, std::int64_t>> rankCounts(
    std::vector<std::pair<std::string, std::int64_t>> counts, std::size_t limit);

// "key(count), key(count), ..." of the ranked pairs.
[[nodiscard]] std::string formatRankedCounts(
    const std::vector<std::pair<std::string, std::int64_t>>& ranked);

// The publishing-cadence summary over dated items.
struct Cadence {
  std::size_t dates = 0;
  std::int64_t days = 0;   // average gap in whole days
  std::string label;       // "roughly daily" ... "sporadic"
  std::string mostRecent;  // "YYYY-MM-DD" of the newest date in its own offset
};
// Nullopt for fewer than two dates. Gaps and their sum saturate at the
// largest duration, so bogus dates (year 1) cannot overflow.
[[nodiscard]] std::optional<Cadence> publishingCadence(std::vector<base::Time> dates);

// Entities decoded ("&#x27;" first, then quot, lt, gt and amp last), every
// tag removed, white space collapsed to single blanks.
[[nodiscard]] std::string stripHTML(std::string_view html);
// As stripHTML, with "&#39;" in place of "&#x27;" and each tag replaced by a
// blank.
[[nodiscard]] std::string stripAnswerHTML(std::string_view html);

// Every tag ("<[^>]+>") removed, white space collapsed; no entities decoded.
[[nodiscard]] std::string stripTagsCollapse(std::string_view html);

// Split on Unicode white space, joined with single blanks.
[[nodiscard]] std::string collapseSpace(std::string_view text);

}  // namespace ostrivel::bootstrap
