/*
 * Requests up to 30 articles for one username and condenses them into a bundle of memories.
 * FromDevTo makes the request, decodeArticles turns the JSON into plain structs, and three helpers
 * each reduce that same list to one text: tag counts, publishing rhythm, and titles with
 * descriptions. A helper that finds nothing to report gives back an empty value, and FromDevTo
 * then adds no memory for it. The calls share no state beyond the client's own members, which are
 * only read.
 */
#include "bootstrap/devto.hpp"

#include <fmt/format.h>

#include <map>

#include "base/strings.hpp"

namespace ostrivel::bootstrap {

namespace {

struct DevtoArticle {
  std::string Title, Description, TagList, PublishedAt;
  std::int64_t PositiveReactions = 0;
};

// Gives all the articles or none: one entry that is neither null nor an object, or one read that
// sets err, fails the whole list. A null answer counts as an empty list, not as an error.
Result<std::vector<DevtoArticle>> decodeArticles(const nlohmann::json& j) {
  if (j.is_null()) return std::vector<DevtoArticle>{};
  if (!j.is_array()) return fail(unmarshalError(j, "a list of articles"));
  std::vector<DevtoArticle> out;
  out.reserve(j.size());
  std::optional<Error> err;
  for (const auto& item : j) {
    // A null entry becomes a blank article instead of being dropped, so the list keeps the
    // answer's length and ArticlesFetched includes it.
    if (item.is_null()) {
      out.emplace_back();
      continue;
    }
    if (!item.is_object()) return fail(unmarshalError(item, "article"));
    Fields f(item, err);
    DevtoArticle a;
    (void)f.integer("id");
    a.Title = f.text("title");
    a.Description = f.text("description");
    (void)f.text("url");
    a.TagList = f.text("tag_list");
    a.PublishedAt = f.text("published_at");
    a.PositiveReactions = f.integer("positive_reactions_count");
    // The reads above report into err through Fields, so it is tested once after the last of them
    // and before the push, which keeps a half-read article out of the list.
    if (err) return fail(*err);
    out.push_back(std::move(a));
  }
  return out;
}

std::map<std::string, std::int64_t> countDevToTags(const std::vector<DevtoArticle>& articles) {
  std::map<std::string, std::int64_t> counts;
  for (const auto& a : articles) {
    std::size_t start = 0;
    // The bound is <= so that the text after the last comma is handled too. For "go, c++" (7
    // characters) the first comma is at 2 and gives "go"; the next search finds none, so the end
    // is taken as 7, the tag is "c++", and start becomes 8, which ends the loop. Blank pieces, as
    // in "a,,b", are not counted.
    while (start <= a.TagList.size()) {
      const auto comma = std::min(a.TagList.find(',', start), a.TagList.size());
      const std::string_view tag =
          base::trimSpace(std::string_view(a.TagList).substr(start, comma - start));
      if (!tag.empty()) ++counts[std::string(tag)];
      start = comma + 1;
    }
  }
  return counts;
}

std::string formatDevToTags(const std::map<std::string, std::int64_t>& counts) {
  return "Top tags by frequency: " +
         formatRankedCounts(rankCounts({counts.begin(), counts.end()}, 15));
}

// Only dates that parse are passed on, so the sample can be smaller than the number of articles
// fetched. An empty string means no cadence could be worked out.
std::string devtoCadence(const std::vector<DevtoArticle>& articles) {
  std::vector<base::Time> dates;
  for (const auto& a : articles) {
    if (auto t = base::parseRFC3339(a.PublishedAt)) dates.push_back(*t);
  }
  auto c = publishingCadence(std::move(dates));
  if (!c) return "";
  return fmt::format("- Articles sampled: {}\n- Average gap: {} days ({})\n- Most recent: {}",
                     c->dates, c->days, c->label, c->mostRecent);
}

std::string devtoVoice(const std::vector<DevtoArticle>& articles, int limit) {
  std::string out = "Recent article titles + descriptions:\n\n";
  // Counts the articles written, not those looked at, so untitled ones don't use up the limit. The
  // final test needs it as well, because out already holds the heading and is never empty.
  int entries = 0;
  for (const auto& a : articles) {
    if (entries >= limit) break;
    const std::string_view title = base::trimSpace(a.Title);
    if (title.empty()) continue;
    out += fmt::format("- [{} \u2764] {}\n", a.PositiveReactions, firstN(title, 120));
    if (const std::string_view desc = base::trimSpace(a.Description); !desc.empty()) {
      out += fmt::format("  {}\n", firstN(desc, 200));
    }
    ++entries;
  }
  return entries == 0 ? "" : out;
}

}  // namespace

DevToClient NewDevToClient() {
  return DevToClient{newSourceHttp(), userAgent("0.24"), devtoBaseURL() + "/api"};
}

SourceResult<DevToStats> DevToClient::FromDevTo(std::string_view username) const {
  SourceResult<DevToStats> result;
  if (username.empty()) {
    result.error = Error(std::string(kDevName) + " username required");
    return result;
  }
  const std::string user(username);
  DevToStats stats;
  schema::Bundle b = newSourceBundle("devto-bootstrap", BaseURL + "/articles?username=" + user);
  // Filled in before the request, so the bundle handed back on a failed fetch already names the
  // user.
  b.User = schema::UserProfile{};
  b.User.Name = user;

  const std::vector<base::HttpHeader> headers = {{"User-Agent", UserAgent, false},
                                                 {"Accept", "application/json", false}};
  auto articles = decodeAs(
      getJson(HTTP, BaseURL + "/articles?username=" + base::escapeQueryValue(user) + "&per_page=30",
              headers),
      decodeArticles);
  if (!articles) {
    result.bundle = std::move(b);
    result.stats = stats;
    result.error = articles.error().wrap("fetch articles");
    return result;
  }
  stats.ArticlesFetched = static_cast<std::int64_t>(articles->size());
  const std::string source = fmt::format("devto:articles:{}", stats.ArticlesFetched);
  // With no articles the bundle is returned without memories and without an error, which sets an
  // empty account apart from a failed request.
  if (stats.ArticlesFetched > 0) {
    if (const auto tags = countDevToTags(*articles); !tags.empty()) {
      schema::Memory m = memoryFromTemplate(Template::kDevtoTags);
      m.Body = formatDevToTags(tags);
      m.Confidence = confidenceFromCount(stats.ArticlesFetched, 3, 15);
      m.Source = source;
      b.Memories.push_back(std::move(m));
    }
    if (std::string cadence = devtoCadence(*articles); !cadence.empty()) {
      schema::Memory m = memoryFromTemplate(Template::kDevtoCadence);
      m.Body = std::move(cadence);
      m.Source = source;
      b.Memories.push_back(std::move(m));
    }
    if (std::string voice = devtoVoice(*articles, 10); !voice.empty()) {
      schema::Memory m = memoryFromTemplate(Template::kDevtoVoice);
      m.Body = std::move(voice);
      m.Confidence = confidenceFromCount(stats.ArticlesFetched, 3, 15);
      m.Source = source;
      b.Memories.push_back(std::move(m));
    }
  }
  result.bundle = std::move(b);
  result.stats = std::move(stats);
  return result;
}

}  // namespace ostrivel::bootstrap
