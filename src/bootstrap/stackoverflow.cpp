/*
 * Makes three requests for one user id, for the profile, top tags and answers, and turns them into
 * up to three memories plus a name and mission. The profile comes first and must succeed; after
 * it, a failed request only adds to the errors in the statistics and leaves out its memory.
 * decodeItems walks the list shape shared by the three answers and lets a small reader fill each
 * record. The profile memory is added last although its data arrives first.
 */
#include "bootstrap/stackoverflow.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace ostrivel::bootstrap {

namespace {

struct SoUser {
  std::string DisplayName, AboutMe, WebsiteURL;
  std::int64_t Reputation = 0, AnswerCount = 0, QuestionCount = 0;
};
struct SoTag {
  std::string Name;
  std::int64_t AnswerScore = 0, AnswerCount = 0;
};
struct SoAnswer {
  std::int64_t Score = 0;
  bool Accepted = false;
  std::string Body;
};

// The "items" list of a Stack Exchange answer, each element read by `one`.
template <class T, class One>
Result<std::vector<T>> decodeItems(const nlohmann::json& j, One one) {
  if (!j.is_object()) return fail(unmarshalError(j, "the API answer"));
  std::optional<Error> err;
  Fields top(j, err);
  std::vector<T> out;
  if (const nlohmann::json* items = top.array("items")) {
    for (const auto& item : *items) {
      // A null element stays in the list as a default record, so it still counts towards the
      // number fetched.
      if (item.is_null()) {
        out.emplace_back();
        continue;
      }
      if (!item.is_object()) return fail(unmarshalError(item, "item"));
      Fields f(item, err);
      T value = one(f);
      // The reader returns a value even when a field failed, so err is looked at before the value
      // is kept; one bad item rejects the whole answer.
      if (err) return fail(*err);
      out.push_back(std::move(value));
    }
  }
  if (err) return fail(*err);
  return out;
}

SoUser readUser(Fields& f) {
  SoUser u;
  (void)f.integer("user_id");
  u.DisplayName = f.text("display_name");
  u.Reputation = f.integer("reputation");
  u.AnswerCount = f.integer("answer_count");
  u.QuestionCount = f.integer("question_count");
  u.AboutMe = f.text("about_me");
  u.WebsiteURL = f.text("website_url");
  return u;
}

SoTag readTag(Fields& f) {
  SoTag t;
  t.Name = f.text("name");
  t.AnswerScore = f.integer("answer_score");
  (void)f.integer("question_score");
  t.AnswerCount = f.integer("answer_count");
  return t;
}

SoAnswer readAnswer(Fields& f) {
  SoAnswer a;
  (void)f.integer("answer_id");
  a.Score = f.integer("score");
  a.Accepted = f.flag("is_accepted");
  a.Body = f.text("body");
  (void)f.texts("tags");
  (void)f.text("title");
  return a;
}

// Takes the list by value, so sorting and cutting work on its own copy. Equal scores keep the
// order received: 5, 9, 5 becomes 9, then the two fives as they came.
std::string formatSOTopTags(std::vector<SoTag> tags, std::size_t limit) {
  std::stable_sort(tags.begin(), tags.end(),
                   [](const SoTag& a, const SoTag& b) { return a.AnswerScore > b.AnswerScore; });
  if (tags.size() > limit) tags.resize(limit);
  std::string out = "Top tags by answer score:\n\n";
  for (const auto& t : tags) {
    out +=
        fmt::format("- {} (answer score {}, {} answers)\n", t.Name, t.AnswerScore, t.AnswerCount);
  }
  return out;
}

// Of the 15 answers requested, the 10 with the highest scores are shown; sorting again here makes
// this independent of the order received.
std::string formatSOAnswers(std::vector<SoAnswer> answers, std::size_t limit) {
  std::stable_sort(answers.begin(), answers.end(),
                   [](const SoAnswer& a, const SoAnswer& b) { return a.Score > b.Score; });
  if (answers.size() > limit) answers.resize(limit);
  std::string out = "Top-voted answer excerpts:\n\n";
  for (const auto& a : answers) {
    out += fmt::format("\u2014 [{} votes{}]\n", a.Score, a.Accepted ? " \u2713" : "");
    // Stripped before the cut, so the 300 are spent on readable text and no tag is cut in half.
    out += fmt::format("  {}\n\n", firstN(stripAnswerHTML(a.Body), 300));
  }
  return out;
}

}  // namespace

StackOverflowClient NewStackOverflowClient() {
  return StackOverflowClient{newSourceHttp(), userAgent("0.25"), stackExchangeBaseURL() + "/2.3"};
}

SourceResult<SOStats> StackOverflowClient::FromStackOverflow(std::string_view userID) const {
  SourceResult<SOStats> result;
  if (userID.empty()) {
    result.error =
        Error("stackoverflow user_id required (numeric, visible in /users/<id>/... URL)");
    return result;
  }
  const std::string id(userID);
  SOStats stats;
  schema::Bundle b = newSourceBundle("stackoverflow-bootstrap", BaseURL + "/users/" + id);
  const std::vector<base::HttpHeader> headers = {{"User-Agent", UserAgent, false},
                                                 {"Accept", "application/json", false}};
  // Escaped for use in the request paths; the bundle's address, the messages and the sources keep
  // the id as given.
  const std::string seg = base::escapePathSegment(id);
  const auto fetch = [&](const std::string& path) {
    return getJson(HTTP, BaseURL + path, headers);
  };
  // Hands over the bundle as filled so far together with the error. It moves b away, so a caller
  // must return at once.
  const auto fatal = [&](Error e) {
    result.bundle = std::move(b);
    result.stats = stats;
    result.error = std::move(e);
    return result;
  };

  auto users = decodeAs(fetch("/users/" + seg + "?site=stackoverflow"),
                        [](const nlohmann::json& j) { return decodeItems<SoUser>(j, readUser); });
  if (!users) return fatal(users.error().wrap("fetch user"));
  // A successful answer with an empty list means there is no such user, which is an error and not
  // an empty profile.
  if (users->empty()) return fatal(Error(fmt::format("user {} not found", id)));
  // Refers into users, which must stay unchanged until the profile memory at the end has read it.
  const SoUser& user = users->front();
  stats.UserFound = true;
  b.User = schema::UserProfile{};
  b.User.Name = user.DisplayName;
  if (!user.AboutMe.empty()) {
    // Markup without words strips to nothing, so the text is tested again and the mission is then
    // left as it was.
    if (const std::string about = stripHTML(user.AboutMe); !about.empty()) {
      b.Identity.Mission = firstN(about, 300);
    }
  }

  auto tags = decodeAs(fetch("/users/" + seg + "/top-tags?site=stackoverflow"),
                       [](const nlohmann::json& j) { return decodeItems<SoTag>(j, readTag); });
  if (!tags) {
    stats.Errors.push_back("top-tags: " + tags.error().message);
  } else {
    // Taken before the list is moved into the formatter below; the condition and the confidence
    // use this number.
    stats.TagsFetched = static_cast<std::int64_t>(tags->size());
    if (stats.TagsFetched > 0) {
      schema::Memory m = memoryFromTemplate(Template::kSoTopTags);
      m.Body = formatSOTopTags(std::move(*tags), 15);
      m.Confidence = confidenceFromCount(stats.TagsFetched, 3, 10);
      m.Source = fmt::format("stackoverflow:user:{}:top-tags", id);
      b.Memories.push_back(std::move(m));
    }
  }

  auto answers = decodeAs(
      fetch("/users/" + seg + "/answers?order=desc&sort=votes&pagesize=15&site=stackoverflow"),
      [](const nlohmann::json& j) { return decodeItems<SoAnswer>(j, readAnswer); });
  if (!answers) {
    stats.Errors.push_back("answers: " + answers.error().message);
  } else {
    stats.AnswersFetched = static_cast<std::int64_t>(answers->size());
    if (stats.AnswersFetched > 0) {
      schema::Memory m = memoryFromTemplate(Template::kSoTopAnswers);
      m.Body = formatSOAnswers(std::move(*answers), 10);
      m.Confidence = confidenceFromCount(stats.AnswersFetched, 3, 10);
      m.Source = fmt::format("stackoverflow:user:{}:top-answers", id);
      b.Memories.push_back(std::move(m));
    }
  }

  // A user with neither reputation nor answers gets no profile memory, even with questions asked.
  if (user.Reputation > 0 || user.AnswerCount > 0) {
    schema::Memory m = memoryFromTemplate(Template::kSoProfile);
    m.Body = fmt::format("- Reputation: {}\n- Answers: {}\n- Questions: {}\n- Profile: {}",
                         user.Reputation, user.AnswerCount, user.QuestionCount, user.WebsiteURL);
    m.Source = fmt::format("stackoverflow:user:{}", id);
    b.Memories.push_back(std::move(m));
  }
  result.bundle = std::move(b);
  result.stats = std::move(stats);
  return result;
}

}  // namespace ostrivel::bootstrap
