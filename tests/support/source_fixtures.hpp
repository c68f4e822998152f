#pragma once

// Recorded answers of the public-profile services, served by the local HTTP
// fixture server under each service's API prefix, for the source tests and
// the bootstrap command's end-to-end tests. The bodies live in
// tests/fixtures/bootstrap/<service>/.

#include <fstream>
#include <iterator>
#include <string>

#include "support/http_server.hpp"

namespace ostrivel::testing {

inline std::string sourceFixture(const std::string& rel) {
  const std::string path = std::string(OSTRIVEL_FIXTURES) + "/bootstrap/" + rel;
  std::ifstream f(path, std::ios::binary);
  if (!f) ADD_FAILURE() << "missing fixture " << path;
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline std::string goldenSourcePath(const std::string& name) {
  return std::string(OSTRIVEL_FIXTURES) + "/bootstrap/golden/" + name;
}

// User "octo": six repositories (a fork, an archived one, one with a
// non-ASCII name), commits of two of the top three (the commits of "beta"
// fail with 500), three pull requests. User "limited" is rate limited.
inline void routeGitHub(HttpFixtureServer& s, const std::string& prefix = "") {
  s.route(prefix + "/users/octo", jsonReply(sourceFixture("github/user.json")));
  s.route(prefix + "/users/octo/repos?per_page=100&type=owner&sort=updated",
          jsonReply(sourceFixture("github/repos.json")));
  s.route(prefix + "/repos/octo/alpha/commits?author=octo&per_page=30",
          jsonReply(sourceFixture("github/commits-alpha.json")));
  s.route(prefix + "/repos/octo/beta/commits?author=octo&per_page=30",
          jsonReply(R"({"message":"boom"})", 500));
  s.route(prefix + "/repos/octo/gamma/commits?author=octo&per_page=30",
          jsonReply(sourceFixture("github/commits-gamma.json")));
  s.route(prefix + "/search/issues?q=author:octo+type:pr&sort=created&order=desc&per_page=25",
          jsonReply(sourceFixture("github/prs.json")));
  s.route(
      prefix + "/users/limited",
      jsonReply(R"({"message":"API rate limit exceeded for 10.0.0.1.","documentation_url":"x"})",
                403));
}

// A feed at /feed.xml (RSS with a channel title) and /atom.xml (Atom).
inline void routeFeeds(HttpFixtureServer& s) {
  HttpReply rss;
  rss.headers = {{"Content-Type", "application/rss+xml"}};
  rss.body = sourceFixture("rss/feed.xml");
  s.route("/feed.xml", rss);
  HttpReply atom;
  atom.headers = {{"Content-Type", "application/atom+xml"}};
  atom.body = sourceFixture("rss/atom.xml");
  s.route("/atom.xml", atom);
}

// User "pg": comments and stories.
inline void routeHN(HttpFixtureServer& s, const std::string& prefix = "/api/v1") {
  s.route(prefix + "/search_by_date?tags=comment,author_pg&hitsPerPage=25",
          jsonReply(sourceFixture("hn/comments.json")));
  s.route(prefix + "/search_by_date?tags=story,author_pg&hitsPerPage=15",
          jsonReply(sourceFixture("hn/stories.json")));
}

// User "ben": articles.
inline void routeDevTo(HttpFixtureServer& s, const std::string& prefix = "/api") {
  s.route(prefix + "/articles?username=ben&per_page=30",
          jsonReply(sourceFixture("devto/articles.json")));
}

// User 22656: profile, top tags (gzip-encoded, as the service sends) and
// answers.
inline void routeStackOverflow(HttpFixtureServer& s, const std::string& prefix = "/2.3") {
  s.route(prefix + "/users/22656?site=stackoverflow",
          jsonReply(sourceFixture("stackoverflow/user.json")));
  HttpReply tags = jsonReply(sourceFixture("stackoverflow/top-tags.json"));
  tags.gzip = true;
  s.route(prefix + "/users/22656/top-tags?site=stackoverflow", tags);
  s.route(prefix + "/users/22656/answers?order=desc&sort=votes&pagesize=15&site=stackoverflow",
          jsonReply(sourceFixture("stackoverflow/answers.json")));
}

}  // namespace ostrivel::testing
