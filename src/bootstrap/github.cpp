#include "bootstrap/github.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "base/strings.hpp"

namespace ostrivel::bootstrap {

namespace {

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

Result<std::vector<GhRepo>> decodeRepos(const nlohmann::json& j) {
  if (j.is_null()) return std::vector<GhRepo>{};
  if (!j.is_array()) return fail(unmarshalError(j, "a list of repositories"));
  std::vector<GhRepo> repos;
  repos.reserve(j.size());
  std::optional<Error> err;
  for (const auto& item : j) {
    if (item.is_null()) {
      repos.emplace_back();
      continue;
    }
    if (!item.is_object()) return fail(unmarshalError(item, "repository"));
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
    if (err) return fail(*err);
    repos.push_back(std::move(r));
  }
  return repos;
}

Result<std::vector<std::string>> decodeCommitMessages(const nlohmann::json& j) {
  if (j.is_null()) return std::vector<std::string>{};
  if (!j.is_array()) return fail(unmarshalError(j, "a list of commits"));
  std::vector<std::string> out;
  std::optional<Error> err;
  for (const auto& item : j) {
    if (item.is_null()) {
      out.emplace_back();
      continue;
    }
    if (!item.is_object()) return fail(unmarshalError(item, "commit"));
    Fields f(item, err);
    (void)f.text("sha");
    std::string message;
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
    out.push_back(std::move(message));
  }
  return out;
}

Result<std::vector<std::string>> decodeIssueTitles(const nlohmann::json& j) {
  if (!j.is_object()) return fail(unmarshalError(j, "the search answer"));
  std::optional<Error> err;
  Fields top(j, err);
  std::vector<std::string> titles;
  if (const nlohmann::json* items = top.array("items")) {
    for (const auto& item : *items) {
      if (item.is_null()) {
        titles.emplace_back();
        continue;
      }
      if (!item.is_object()) return fail(unmarshalError(item, "issue"));
      Fields f(item, err);
      std::string title = f.text("title");
      (void)f.text("body");
      (void)f.text("state");
      (void)f.time("created_at");
      (void)f.object("pull_request");
      (void)f.text("html_url");
      if (err) return fail(*err);
      titles.push_back(std::move(title));
    }
  }
  if (err) return fail(*err);
  return titles;
}

std::vector<GhRepo> filterAndRankRepos(const std::vector<GhRepo>& repos) {
  std::vector<GhRepo> kept;
  for (const auto& r : repos) {
    if (!r.Fork && !r.Archived) kept.push_back(r);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const GhRepo& a, const GhRepo& b) {
    if (a.Stargazers != b.Stargazers) return a.Stargazers > b.Stargazers;
    return a.UpdatedAt > b.UpdatedAt;
  });
  return kept;
}

std::vector<std::pair<std::string, std::int64_t>> toPairs(
    const std::map<std::string, std::int64_t>& m) {
  return {m.begin(), m.end()};
}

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

std::int64_t pct(std::int64_t n, std::int64_t total) {
  return n * 100 / total;
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    const base::Rune r = base::decodeRune(s, i);
    const bool space = r.valid && base::isUnicodeSpace(r.cp);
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
    if (const auto nl = msg.find('\n'); nl != std::string_view::npos) {
      subject = msg.substr(0, nl);
      ++withBody;
    }
    ++sampled;
    lengthSum += static_cast<std::int64_t>(subject.size());
    const std::string lower = base::toLowerSimple(subject);
    for (const auto p : kPrefixes) {
      if (lower.size() > p.size() && lower.starts_with(p) &&
          (lower[p.size()] == ':' || lower[p.size()] == '(')) {
        ++conventional;
        break;
      }
    }
    const auto words = fields(lower);
    if (!words.empty()) {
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

GitHubClient NewGitHubClient(std::string token) {
  return GitHubClient{newSourceHttp(kGitHubAnswerLimit), userAgent("0.4"), githubBaseURL(),
                      std::move(token)};
}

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
  const auto get = [&](const std::string& path, bool* rateLimited) {
    return getJson(HTTP, BaseURL + path, headers, true, rateLimited);
  };
  const std::string userSeg = base::escapePathSegment(user);

  bool rateLimited = false;
  Result<GhUser> profile = decodeAs(get("/users/" + userSeg, &rateLimited), decodeUser);
  if (!profile) {
    stats.RateLimited = rateLimited;
    result.stats = std::move(stats);
    result.error = profile.error().wrap("fetch user");
    return result;
  }
  b.User = schema::UserProfile{};
  b.User.Name = firstNonEmpty({profile->Name, profile->Login});
  if (!profile->Bio.empty()) b.Identity.Mission = profile->Bio;

  std::vector<GhRepo> kept;
  Result<std::vector<GhRepo>> repos =
      decodeAs(get("/users/" + userSeg + "/repos?per_page=100&type=owner&sort=updated", nullptr),
               decodeRepos);
  if (!repos) {
    stats.Errors.push_back("repos: " + repos.error().message);
  } else {
    stats.ReposFetched = static_cast<std::int64_t>(repos->size());
    kept = filterAndRankRepos(*repos);
    std::map<std::string, std::int64_t> languages, topics;
    for (const auto& r : kept) {
      if (!r.Language.empty()) ++languages[r.Language];
      for (const auto& t : r.Topics) ++topics[t];
    }
    const std::string keptSource = fmt::format("github:repos:{}", kept.size());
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

  std::vector<std::string> messages;
  for (std::size_t i = 0; i < kept.size() && i < 3; ++i) {
    const GhRepo& r = kept[i];
    auto commits = decodeAs(get("/repos/" + repoPath(r.FullName) + "/commits?author=" +
                                    base::escapeQueryValue(user) + "&per_page=30",
                                nullptr),
                            decodeCommitMessages);
    if (!commits) {
      stats.Errors.push_back("commits(" + r.Name + "): " + commits.error().message);
      continue;
    }
    messages.insert(messages.end(), std::make_move_iterator(commits->begin()),
                    std::make_move_iterator(commits->end()));
  }
  stats.CommitsFetched = static_cast<std::int64_t>(messages.size());
  if (!messages.empty()) {
    if (std::string voice = inferCommitVoice(messages); !voice.empty()) {
      schema::Memory m = memoryFromTemplate(Template::kGithubCommitVoice);
      m.Body = std::move(voice);
      m.Source = fmt::format("github:commits:{}", stats.CommitsFetched);
      const auto n = stats.CommitsFetched;
      m.Confidence = n >= 20 ? 0.9 : n >= 10 ? 0.75 : n >= 5 ? 0.6 : 0.5;
      b.Memories.push_back(std::move(m));
    }
  }

  auto prs = decodeAs(get("/search/issues?q=author:" + base::escapeQueryValue(user) +
                              "+type:pr&sort=created&order=desc&per_page=25",
                          nullptr),
                      decodeIssueTitles);
  if (!prs) {
    stats.Errors.push_back("prs: " + prs.error().message);
  } else {
    stats.PRsFetched = static_cast<std::int64_t>(prs->size());
    if (stats.PRsFetched > 0) {
      schema::Memory m = memoryFromTemplate(Template::kGithubPrVoice);
      m.Body = formatPRTitles(*prs);
      m.Source = fmt::format("github:prs:{}", stats.PRsFetched);
      const auto n = stats.PRsFetched;
      m.Confidence = n >= 15 ? 0.85 : n >= 5 ? 0.7 : 0.5;
      b.Memories.push_back(std::move(m));
    }
  }

  result.bundle = std::move(b);
  result.stats = std::move(stats);
  return result;
}

}  // namespace ostrivel::bootstrap
