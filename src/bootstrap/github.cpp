/*
 * Builds a bundle about one GitHub user from a series of REST requests made in a fixed order:
 * profile, repositories, commits of the leading repositories, then pull request titles. The JSON
 * elements are decoded as an AnswerReader hands them out, and the format helpers turn the
 * collected values into memory bodies. The commit step depends on the ranked list that RepoTally
 * leaves behind, so it must follow the repository step. Only a failed profile ends the run; later
 * failures are noted in the statistics and the remaining steps still go ahead.
 */
#include "bootstrap/github.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "base/strings.hpp"

namespace ostrivel::bootstrap {

namespace {

// The default value also stands for a null entry in the repository list: empty texts, no stars,
// and neither fork nor archived, so RepoTally keeps it.
struct GhRepo {
  std::string Name, FullName, Description, Language;
  std::vector<std::string> Topics;
  std::int64_t Stargazers = 0;
  bool Fork = false, Archived = false;
  base::Time UpdatedAt;
};

struct GhUser {
  std::string Login, Name, Bio;
};

// Unlike the list element decoders below, this one rejects null, since a run without a profile has
// nothing to build on.
Result<GhUser> decodeUser(const nlohmann::json& j) {
  if (!j.is_object()) return fail(unmarshalError(j, "user"));
  std::optional<Error> err;
  Fields f(j, err);
  GhUser u;
  u.Login = f.text("login");
  u.Name = f.text("name");
  (void)f.text("company");
  (void)f.text("blog");
  (void)f.text("location");
  (void)f.text("email");
  u.Bio = f.text("bio");
  (void)f.integer("public_repos");
  (void)f.integer("followers");
  (void)f.time("created_at");
  if (err) return fail(*err);
  return u;
}

// The members each answer's decoder reads; the reader passes over the rest.
constexpr std::array<std::string_view, 10> kUserKeys = {
    "login", "name", "company", "blog", "location", "email", "bio", "public_repos", "followers",
    "created_at"};
// These names must stay in step with decodeRepo: a member read there but not listed here would be
// passed over by the reader and look absent.
constexpr std::array<std::string_view, 11> kRepoKeys = {
    "name",     "full_name",  "description", "language",       "topics",      "stargazers_count",
    "fork",     "archived",   "created_at",  "updated_at",     "default_branch"};
// Names from every nesting level share one flat list: "commit" is on the entry, "message" and
// "author" inside it, and "name", "email" and "date" inside the author.
constexpr std::array<std::string_view, 7> kCommitKeys = {"sha",    "commit", "message", "author",
                                                         "name",   "email",  "date"};
// "items" belongs to the enclosing search answer and the others to its elements; decodeIssueTitles
// needs the former and decodeIssueTitle the latter.
constexpr std::array<std::string_view, 7> kIssueKeys = {
    "items", "title", "body", "state", "created_at", "pull_request", "html_url"};

Result<GhRepo> decodeRepo(const nlohmann::json& item) {
  if (item.is_null()) return GhRepo{};
  if (!item.is_object()) return fail(unmarshalError(item, "repository"));
  std::optional<Error> err;
  Fields f(item, err);
  GhRepo r;
  r.Name = f.text("name");
  r.FullName = f.text("full_name");
  r.Description = f.text("description");
  r.Language = f.text("language");
  r.Topics = f.texts("topics");
  r.Stargazers = f.integer("stargazers_count");
  r.Fork = f.flag("fork");
  r.Archived = f.flag("archived");
  (void)f.time("created_at");
  r.UpdatedAt = f.time("updated_at");
  (void)f.text("default_branch");
  // Tested after all the reads, so a repository with any reported member error is refused whole
  // and never reaches the tally.
  if (err) return fail(*err);
  return r;
}

// The repositories of an answer, taken one at a time: how many came, and of
// those that are neither forks nor archived how many, their languages and
// topics counted, and the first kTopRepos of them by stars and then by last
// update (ties in the answer's order).
struct RepoTally {
  static constexpr std::size_t kTopRepos = 8;
  std::int64_t fetched = 0;
  std::int64_t kept = 0;
  std::map<std::string, std::int64_t> languages, topics;
  std::vector<GhRepo> top;

  // Forks and archived repositories raise only `fetched`. The counting has to come before the
  // insert, because the insert moves `r` away.
  void add(GhRepo&& r) {
    ++fetched;
    if (r.Fork || r.Archived) return;
    ++kept;
    if (!r.Language.empty()) ++languages[r.Language];
    for (const auto& t : r.Topics) ++topics[t];
    // The list stays sorted from most to fewest stars, and upper_bound places a newcomer behind
    // its equals. With stars 9, 5, 5 in the list, a repository with 7 goes to index 1, while
    // another 5 with the same update time goes to the end.
    const auto at = std::upper_bound(top.begin(), top.end(), r, [](const GhRepo& a, const GhRepo& b) {
      if (a.Stargazers != b.Stargazers) return a.Stargazers > b.Stargazers;
      return a.UpdatedAt > b.UpdatedAt;
    });
    // A full list whose last entry is at least as good needs no change. Otherwise the insert may
    // take the size to 9 for a moment and pop_back drops the lowest, so memory use doesn't grow
    // with the length of the answer.
    if (at == top.end() && top.size() == kTopRepos) return;
    top.insert(at, std::move(r));
    if (top.size() > kTopRepos) top.pop_back();
  }
};

// The message of one commit of a list, "" for a null entry.
Result<std::string> decodeCommitMessage(const nlohmann::json& item) {
  if (item.is_null()) return std::string();
  if (!item.is_object()) return fail(unmarshalError(item, "commit"));
  std::optional<Error> err;
  Fields f(item, err);
  (void)f.text("sha");
  std::string message;
  // An entry without a commit object is not refused for that here; its message stays empty and the
  // caller still counts it. The nested readers all report into the same err, so one test at the
  // end covers every level.
  if (const nlohmann::json* c = f.object("commit")) {
    Fields inner(*c, err);
    message = inner.text("message");
    if (const nlohmann::json* a = inner.object("author")) {
      Fields author(*a, err);
      (void)author.text("name");
      (void)author.text("email");
      (void)author.time("date");
    }
  }
  if (err) return fail(*err);
  return message;
}

// The title of one issue of a search answer, "" for a null entry.
Result<std::string> decodeIssueTitle(const nlohmann::json& item) {
  if (item.is_null()) return std::string();
  if (!item.is_object()) return fail(unmarshalError(item, "issue"));
  std::optional<Error> err;
  Fields f(item, err);
  std::string title = f.text("title");
  (void)f.text("body");
  (void)f.text("state");
  (void)f.time("created_at");
  (void)f.object("pull_request");
  (void)f.text("html_url");
  if (err) return fail(*err);
  return title;
}

// The titles of a search answer, those its "items" handed out one at a time
// (`taken`) and any of an "items" the reader built.
Result<std::vector<std::string>> decodeIssueTitles(const nlohmann::json& j,
                                                   std::vector<std::string> taken) {
  if (!j.is_object()) return fail(unmarshalError(j, "the search answer"));
  std::optional<Error> err;
  Fields top(j, err);
  // The reader may already have handed out the elements, in which case `taken` has their titles
  // and whatever is found here is added behind them. A bad element fails the whole answer,
  // including the titles taken earlier.
  if (const nlohmann::json* items = top.array("items")) {
    for (const auto& item : *items) {
      TRY_ASSIGN(std::string title, decodeIssueTitle(item));
      taken.push_back(std::move(title));
    }
  }
  if (err) return fail(*err);
  return taken;
}

std::vector<std::pair<std::string, std::int64_t>> toPairs(
    const std::map<std::string, std::int64_t>& m) {
  return {m.begin(), m.end()};
}

// Passes the map's own size as the limit to rankCounts, where the topics below are given 20. The
// newline goes in front of each line but the first, so the text has no trailing one.
std::string formatLangMix(const std::map<std::string, std::int64_t>& counts) {
  std::string out;
  for (const auto& [lang, n] : rankCounts(toPairs(counts), counts.size())) {
    if (!out.empty()) out += "\n";
    out += fmt::format("- {} ({} repos)", lang, n);
  }
  return out;
}

std::string formatTopicMix(const std::map<std::string, std::int64_t>& counts) {
  return "Topics in order of frequency: " + formatRankedCounts(rankCounts(toPairs(counts), 20));
}

std::string valOrNA(const std::string& s) {
  return s.empty() ? "n/a" : s;
}

// The description and topics appear only if present, while language falls back to "n/a". The
// update time is cut to year and month, as in 2024-03.
std::string formatRepoSummary(const GhRepo& r) {
  std::string out;
  if (!r.Description.empty()) out += r.Description + "\n\n";
  out += fmt::format("- Primary language: {}\n", valOrNA(r.Language));
  const base::CivilTime updated = base::civil(r.UpdatedAt);
  out += fmt::format("- Stars: {} \u00b7 Updated: {:04d}-{:02d}\n", r.Stargazers, updated.year,
                     updated.month);
  if (!r.Topics.empty()) {
    std::string topics;
    for (const auto& t : r.Topics) {
      if (!topics.empty()) topics += ", ";
      topics += t;
    }
    out += "- Topics: " + topics + "\n";
  }
  return out;
}

// Whole percent, rounded down: 2 of 3 gives 200 / 3 = 66. `total` must not be zero;
// inferCommitVoice returns before its first call when nothing was sampled.
std::int64_t pct(std::int64_t n, std::int64_t total) {
  return n * 100 / total;
}

// Splits at runs of Unicode white space without giving empty words. The results are views into
// `s`, so its text must outlive them. An undecodable byte counts as part of a word.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    const base::Rune r = base::decodeRune(s, i);
    const bool space = r.valid && base::isUnicodeSpace(r.cp);
    // `start` is npos between words and otherwise the offset where the current word began. In "
    // add  x" it becomes 1 at the "a", the space at 4 yields "add", the second space changes
    // nothing, and "x" is added after the loop because no space closes it.
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += r.len;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// Blank messages are left out of the sample, so all the shares are relative to messages with text.
// An empty result means there were none, and the caller then adds no memory.
std::string inferCommitVoice(const std::vector<std::string>& messages) {
  static constexpr std::array<std::string_view, 8> kPrefixes = {
      "feat", "fix", "chore", "docs", "refactor", "test", "style", "perf"};
  static constexpr std::array<std::string_view, 14> kVerbs = {
      "add",  "fix",  "update", "remove", "refactor", "wire",   "ship",
      "bump", "drop", "move",   "rename", "delete",   "create", "implement"};
  std::int64_t sampled = 0, lengthSum = 0, conventional = 0, imperative = 0, withBody = 0;
  for (const auto& raw : messages) {
    const std::string_view msg = base::trimSpace(raw);
    if (msg.empty()) continue;
    std::string_view subject = msg;
    // The message was trimmed first, so a line break at its very end doesn't count as a body; one
    // found here has further text after it.
    if (const auto nl = msg.find('\n'); nl != std::string_view::npos) {
      subject = msg.substr(0, nl);
      ++withBody;
    }
    ++sampled;
    lengthSum += static_cast<std::int64_t>(subject.size());
    const std::string lower = base::toLowerSimple(subject);
    for (const auto p : kPrefixes) {
      // The length test guards the index into the character after the prefix. That character must
      // be ':' or '(': "fix: typo" and "fix(ui): typo" count, "fixes typo" does not. The break
      // lets a subject count once at most.
      if (lower.size() > p.size() && lower.starts_with(p) &&
          (lower[p.size()] == ':' || lower[p.size()] == '(')) {
        ++conventional;
        break;
      }
    }
    // The words point into `lower`, which therefore has to stay alive and unchanged until the verb
    // lookup is done.
    const auto words = fields(lower);
    if (!words.empty()) {
      // Trailing colons are removed so that a prefix can match as a verb: "fix: typo" gives "fix"
      // and counts as both conventional and imperative.
      std::string_view first = words.front();
      while (!first.empty() && first.back() == ':') first.remove_suffix(1);
      if (std::find(kVerbs.begin(), kVerbs.end(), first) != kVerbs.end()) ++imperative;
    }
  }
  if (sampled == 0) return "";
  std::string out;
  out += fmt::format("- Sample size: {} recent commits\n", sampled);
  out += fmt::format("- Average subject-line length: {} chars\n", lengthSum / sampled);
  out += fmt::format("- Uses conventional-commits prefix: {}/{} ({}%)\n", conventional, sampled,
                     pct(conventional, sampled));
  out += fmt::format("- Starts with imperative verb: {}/{} ({}%)\n", imperative, sampled,
                     pct(imperative, sampled));
  out += fmt::format("- Writes a body (not just subject): {}/{} ({}%)\n", withBody, sampled,
                     pct(withBody, sampled));
  return out;
}

std::string formatPRTitles(const std::vector<std::string>& titles) {
  std::string out = "Recent PR titles:";
  for (const auto& t : titles) {
    // Null search entries arrive as empty titles. They get no line here, though PRsFetched
    // includes them.
    if (t.empty()) continue;
    out += "\n- " + firstN(t, 100);
  }
  return out;
}

// "owner/name" as two escaped path segments.
std::string repoPath(const std::string& fullName) {
  const auto slash = fullName.find('/');
  if (slash == std::string::npos) return base::escapePathSegment(fullName);
  return base::escapePathSegment(fullName.substr(0, slash)) + "/" +
         base::escapePathSegment(fullName.substr(slash + 1));
}

}  // namespace

// An empty token is allowed; FromGitHub then sends its requests without an Authorization header.
GitHubClient NewGitHubClient(std::string token) {
  return GitHubClient{newSourceHttp(kGitHubAnswerLimit), userAgent("0.4"), githubBaseURL(),
                      std::move(token)};
}

// An empty username or a failed profile request sets `error` and leaves the bundle unset. Once the
// profile is read, `error` stays unset and problems are found only in the statistics' Errors.
SourceResult<GitHubStats> GitHubClient::FromGitHub(std::string_view username) const {
  SourceResult<GitHubStats> result;
  if (username.empty()) {
    result.error = Error("username is required");
    return result;
  }
  const std::string user(username);
  GitHubStats stats;
  schema::Bundle b = newSourceBundle("github-bootstrap", BaseURL + "/users/" + user);

  std::vector<base::HttpHeader> headers = {{"User-Agent", UserAgent, false},
                                           {"Accept", "application/vnd.github+json", false}};
  if (!Token.empty()) headers.push_back({"Authorization", "Bearer " + Token, true});
  // Each answer is read through an AnswerReader: `taken` for the elements it
  // hands out, then `decode` of what it built.
  const auto get = [&](const std::string& path, AnswerReader& reader, bool* rateLimited) {
    return getJsonAnswer(HTTP, BaseURL + path, headers, reader, true, rateLimited);
  };
  const std::string userSeg = base::escapePathSegment(user);

  bool rateLimited = false;
  AnswerReader userReader(kUserKeys);
  // The lambda is called on the spot so that an early return from TRY ends up in `profile` instead
  // of leaving FromGitHub. The later requests use the same pattern, but pass nullptr for the rate
  // limit flag, so RateLimited reflects this request alone.
  Result<GhUser> profile = [&]() -> Result<GhUser> {
    TRY(get("/users/" + userSeg, userReader, &rateLimited));
    return decodeUser(userReader.root);
  }();
  if (!profile) {
    stats.RateLimited = rateLimited;
    result.stats = std::move(stats);
    result.error = profile.error().wrap("fetch user");
    return result;
  }
  b.User = schema::UserProfile{};
  // The display name wins and the login is the fallback, both taken from the answer and not from
  // the argument.
  b.User.Name = firstNonEmpty({profile->Name, profile->Login});
  if (!profile->Bio.empty()) b.Identity.Mission = profile->Bio;

  RepoTally tally;
  // Elements are decoded and tallied as they are handed out, so only the counts and the leading
  // repositories are held, not the decoded list.
  AnswerReader repoReader(kRepoKeys, AnswerReader::Of::kList, [&](const nlohmann::json& item) -> Status {
    TRY_ASSIGN(GhRepo r, decodeRepo(item));
    tally.add(std::move(r));
    return Status{};
  });
  const Status repos = [&]() -> Status {
    TRY(get("/users/" + userSeg + "/repos?per_page=100&type=owner&sort=updated", repoReader,
            nullptr));
    const nlohmann::json& j = repoReader.root;
    // The elements went through the callback, so what is left to check is the shape of the answer
    // itself: a list or null is accepted, anything else is an error.
    if (!j.is_null() && !j.is_array()) return fail(unmarshalError(j, "a list of repositories"));
    return {};
  }();
  // A failure can come after some repositories were tallied. Resetting drops that partial result,
  // and since `kept` then refers to an empty list, the commit loop makes no requests.
  if (!repos) tally = RepoTally{};
  const std::vector<GhRepo>& kept = tally.top;
  if (!repos) {
    stats.Errors.push_back("repos: " + repos.error().message);
  } else {
    stats.ReposFetched = tally.fetched;
    const std::map<std::string, std::int64_t>& languages = tally.languages;
    const std::map<std::string, std::int64_t>& topics = tally.topics;
    // Names the repositories behind the counts, not all that came: with 40 fetched, 6 of them
    // forks and 1 archived, ReposFetched is 40 and this reads "github:repos:33".
    const std::string keptSource = fmt::format("github:repos:{}", tally.kept);
    if (!languages.empty()) {
      schema::Memory m = memoryFromTemplate(Template::kGithubLangmix);
      m.Body = formatLangMix(languages);
      m.Source = keptSource;
      b.Memories.push_back(std::move(m));
    }
    if (!topics.empty()) {
      schema::Memory m = memoryFromTemplate(Template::kGithubTopics);
      m.Body = formatTopicMix(topics);
      m.Source = keptSource;
      b.Memories.push_back(std::move(m));
    }
    // This loop has its own limit of 8 besides kTopRepos, so raising only that constant would not
    // add repository memories.
    for (std::size_t i = 0; i < kept.size() && i < 8; ++i) {
      const GhRepo& r = kept[i];
      schema::Memory m = memoryFromTemplate(Template::kGithubRepo);
      m.ID = "mem-github-repo-" + safeSlug(r.Name);
      m.Name = "Repo: " + r.Name;
      m.Description = firstN(r.Description, 120);
      m.Body = formatRepoSummary(r);
      m.Source = "github:repo:" + r.FullName;
      b.Memories.push_back(std::move(m));
    }
  }

  // The messages that say anything; the commits are counted all the same.
  std::vector<std::string> messages;
  // One request per repository, for the three that rank highest by stars and then update time.
  for (std::size_t i = 0; i < kept.size() && i < 3; ++i) {
    const GhRepo& r = kept[i];
    // Held per repository and merged only after success, so a list that breaks off midway adds
    // neither messages nor commits to the totals.
    std::vector<std::string> theirs;
    std::int64_t count = 0;
    AnswerReader commitReader(kCommitKeys, AnswerReader::Of::kList, [&](const nlohmann::json& item) -> Status {
      TRY_ASSIGN(std::string message, decodeCommitMessage(item));
      // Counted before the blank test, so CommitsFetched can be larger than the number of messages
      // passed to inferCommitVoice.
      ++count;
      if (!base::trimSpace(message).empty()) theirs.push_back(std::move(message));
      return Status{};
    });
    const Status commits = [&]() -> Status {
      TRY(get("/repos/" + repoPath(r.FullName) + "/commits?author=" +
                  base::escapeQueryValue(user) + "&per_page=30",
              commitReader, nullptr));
      const nlohmann::json& j = commitReader.root;
      if (!j.is_null() && !j.is_array()) return fail(unmarshalError(j, "a list of commits"));
      return {};
    }();
    if (!commits) {
      stats.Errors.push_back("commits(" + r.Name + "): " + commits.error().message);
      // Skips just this repository; the next one is still asked for.
      continue;
    }
    stats.CommitsFetched += count;
    messages.insert(messages.end(), std::make_move_iterator(theirs.begin()),
                    std::make_move_iterator(theirs.end()));
  }
  if (stats.CommitsFetched > 0) {
    if (std::string voice = inferCommitVoice(messages); !voice.empty()) {
      schema::Memory m = memoryFromTemplate(Template::kGithubCommitVoice);
      m.Body = std::move(voice);
      m.Source = fmt::format("github:commits:{}", stats.CommitsFetched);
      const auto n = stats.CommitsFetched;
      // Graded by commits fetched over all repositories, with the highest step tested first: 25
      // gives 0.9, 12 gives 0.75, 5 gives 0.6 and 4 gives 0.5.
      m.Confidence = n >= 20 ? 0.9 : n >= 10 ? 0.75 : n >= 5 ? 0.6 : 0.5;
      b.Memories.push_back(std::move(m));
    }
  }

  // Declared before the reader because both of its callbacks refer to it: one appends a title, the
  // other discards those gathered so far when the reader calls for it.
  std::vector<std::string> taken;
  AnswerReader prReader(
      kIssueKeys, AnswerReader::Of::kItems,
      [&](const nlohmann::json& item) -> Status {
        TRY_ASSIGN(std::string title, decodeIssueTitle(item));
        taken.push_back(std::move(title));
        return Status{};
      },
      [&] { taken.clear(); });
  const Result<std::vector<std::string>> prs = [&]() -> Result<std::vector<std::string>> {
    TRY(get("/search/issues?q=author:" + base::escapeQueryValue(user) +
                "+type:pr&sort=created&order=desc&per_page=25",
            prReader, nullptr));
    // Hands the collected titles over for good; `taken` is not used after this.
    return decodeIssueTitles(prReader.root, std::move(taken));
  }();
  if (!prs) {
    stats.Errors.push_back("prs: " + prs.error().message);
  } else {
    stats.PRsFetched = static_cast<std::int64_t>(prs->size());
    // A search without results is neither an error nor a memory.
    if (stats.PRsFetched > 0) {
      schema::Memory m = memoryFromTemplate(Template::kGithubPrVoice);
      m.Body = formatPRTitles(*prs);
      m.Source = fmt::format("github:prs:{}", stats.PRsFetched);
      const auto n = stats.PRsFetched;
      // 15 or more entries give 0.85, 5 to 14 give 0.7 and fewer give 0.5.
      m.Confidence = n >= 15 ? 0.85 : n >= 5 ? 0.7 : 0.5;
      b.Memories.push_back(std::move(m));
    }
  }

  result.bundle = std::move(b);
  result.stats = std::move(stats);
  return result;
}

}  // namespace ostrivel::bootstrap
