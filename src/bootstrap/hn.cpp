/*
 * Asks one search service twice for a user's newest hits, up to 25 comments and then up to 15
 * stories, and formats them into a bundle of at most three memories. Each answer passes through
 * decodeHits into plain records, which the formatting helpers read without changing. Comments are
 * fetched first, and their failure is held back until the stories search has ended, because only
 * both failing together ends the run with an error. The counts of decoded hits then decide which
 * memories are built.
 */
#include "bootstrap/hn.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <tuple>

namespace ostrivel::bootstrap {

namespace {

struct HnHit {
  std::string Title, StoryTitle, CommentText;
  std::int64_t Points = 0;
};

// A null element becomes an empty hit, so it counts as fetched but no formatter prints it: a null
// followed by one titled story decodes to two hits and gives one story line.
Result<std::vector<HnHit>> decodeHits(const nlohmann::json& j) {
  if (!j.is_object()) return fail(unmarshalError(j, "the search answer"));
  std::optional<Error> err;
  Fields top(j, err);
  std::vector<HnHit> hits;
  const nlohmann::json* list = top.array("hits");
  (void)top.integer("nbHits");
  if (list != nullptr) {
    for (const auto& item : *list) {
      if (item.is_null()) {
        hits.emplace_back();
        continue;
      }
      if (!item.is_object()) return fail(unmarshalError(item, "hit"));
      Fields f(item, err);
      HnHit h;
      (void)f.text("objectID");
      h.Title = f.text("title");
      h.StoryTitle = f.text("story_title");
      (void)f.text("url");
      h.CommentText = f.text("comment_text");
      (void)f.text("story_text");
      (void)f.text("author");
      (void)f.texts("_tags");
      (void)f.text("created_at");
      h.Points = f.integer("points");
      // Checked before the hit is kept, so one field that fails to read rejects the whole answer
      // and no partial list gets out.
      if (err) return fail(*err);
      hits.push_back(std::move(h));
    }
  }
  if (err) return fail(*err);
  return hits;
}

std::string formatHNStories(const std::vector<HnHit>& hits) {
  std::string out = "Recent HN submissions (newest first):\n\n";
  int lines = 0;
  for (const auto& h : hits) {
    // Counts lines written, not hits seen, so untitled hits do not use up the fifteen.
    if (lines >= 15) break;
    const std::string& title = h.Title.empty() ? h.StoryTitle : h.Title;
    if (title.empty()) continue;
    out += fmt::format("- [{} pts] {}\n", h.Points, firstN(title, 120));
    ++lines;
  }
  return out;
}

std::string threadTitle(const std::string& storyTitle) {
  return storyTitle.empty() ? std::string("(no thread title)") : firstN(storyTitle, 80);
}

std::string hnCommentSample(const std::vector<HnHit>& hits, int limit) {
  std::string out;
  int entries = 0;
  for (const auto& h : hits) {
    if (entries >= limit) break;
    const std::string text = stripHTML(h.CommentText);
    if (text.empty()) continue;
    out += fmt::format("\u2014 on \"{}\":\n  {}\n\n", threadTitle(h.StoryTitle), firstN(text, 400));
    ++entries;
  }
  return out;
}

// Hits without text or with zero points are left out. Points of 3, 0, 7 and 3 come out as 7, 3, 3,
// the equal ones still in search order thanks to the stable sort. An empty result tells the caller
// to add no memory.
std::string topUpvotedHNComments(const std::vector<HnHit>& hits, std::size_t limit) {
  std::vector<std::tuple<std::int64_t, std::string, std::string>> picked;
  for (const auto& h : hits) {
    std::string text = stripHTML(h.CommentText);
    if (text.empty() || h.Points == 0) continue;
    picked.emplace_back(h.Points, std::move(text), h.StoryTitle);
  }
  std::stable_sort(picked.begin(), picked.end(),
                   [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
  if (picked.size() > limit) picked.resize(limit);
  std::string out;
  for (const auto& [points, text, story] : picked) {
    out += fmt::format("\u2014 [{} pts] on \"{}\":\n  {}\n\n", points, threadTitle(story),
                       firstN(text, 400));
  }
  return out;
}

}  // namespace

HNClient NewHNClient() {
  return HNClient{newSourceHttp(), userAgent("0.20"), hnBaseURL() + "/api/v1"};
}

SourceResult<HNStats> HNClient::FromHN(std::string_view username) const {
  SourceResult<HNStats> result;
  if (username.empty()) {
    result.error = Error("HN username required");
    return result;
  }
  const std::string user(username);
  HNStats stats;
  // The profile address takes the name as given, while the searches below use the query-escaped
  // form.
  schema::Bundle b = newSourceBundle("hn-bootstrap", BaseURL + "/users/" + user);
  b.User = schema::UserProfile{};
  b.User.Name = user;

  const std::vector<base::HttpHeader> headers = {{"User-Agent", UserAgent, false}};
  const std::string q = base::escapeQueryValue(user);
  const auto search = [&](const std::string& path) {
    return decodeAs(getJson(HTTP, BaseURL + path, headers), decodeHits);
  };

  std::vector<HnHit> comments, stories;
  // Kept apart from the list in the statistics because the stories branch below needs to know
  // whether, and why, the first search failed.
  std::optional<Error> commentsFailure;
  if (auto r = search("/search_by_date?tags=comment,author_" + q + "&hitsPerPage=25")) {
    comments = std::move(*r);
  } else {
    stats.Errors.push_back("comments: " + r.error().message);
    commentsFailure = r.error();
  }
  stats.CommentsFetched = static_cast<std::int64_t>(comments.size());
  if (auto r = search("/search_by_date?tags=story,author_" + q + "&hitsPerPage=15")) {
    stories = std::move(*r);
  } else {
    stats.Errors.push_back("stories: " + r.error().message);
    // Neither search answered: nothing was learnt of the user, and the
    // source fails as an unreachable GitHub does.
    if (commentsFailure) {
      result.stats = std::move(stats);
      result.error = commentsFailure->wrap("fetch comments");
      return result;
    }
  }
  stats.StoriesFetched = static_cast<std::int64_t>(stories.size());

  if (stats.StoriesFetched > 0) {
    schema::Memory m = memoryFromTemplate(Template::kHnStories);
    m.Body = formatHNStories(stories);
    // Confidence and source rest on hits fetched, not lines printed: 15 stories of which two lack
    // a title give 13 lines and the source "hn:stories:15".
    m.Confidence = confidenceFromCount(stats.StoriesFetched, 5, 15);
    m.Source = fmt::format("hn:stories:{}", stats.StoriesFetched);
    b.Memories.push_back(std::move(m));
  }
  if (stats.CommentsFetched > 0) {
    schema::Memory m = memoryFromTemplate(Template::kHnCommentVoice);
    m.Body = hnCommentSample(comments, 10);
    m.Confidence = confidenceFromCount(stats.CommentsFetched, 5, 20);
    m.Source = fmt::format("hn:comments:{}", stats.CommentsFetched);
    b.Memories.push_back(std::move(m));
    // This memory keeps its template's confidence and source; it is skipped when no comment has
    // both text and points.
    if (std::string top = topUpvotedHNComments(comments, 5); !top.empty()) {
      schema::Memory t = memoryFromTemplate(Template::kHnTopComments);
      t.Body = std::move(top);
      b.Memories.push_back(std::move(t));
    }
  }
  result.bundle = std::move(b);
  result.stats = std::move(stats);
  return result;
}

}  // namespace ostrivel::bootstrap
