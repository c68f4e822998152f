#pragma once

// The GitHub source: a public profile, its owned repositories, recent commits
// in the top three and recent pull requests, turned into starter memories.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.hpp"
#include "bootstrap/client.hpp"

namespace ostrivel::bootstrap {

struct GitHubStats {
  std::int64_t ReposFetched = 0;
  std::int64_t CommitsFetched = 0;
  std::int64_t IssuesFetched = 0;  // never set
  std::int64_t PRsFetched = 0;
  bool RateLimited = false;  // the profile request was refused for rate limiting
  std::vector<std::string> Errors;
};

struct GitHubClient {
  base::HttpClient HTTP;
  std::string UserAgent;
  std::string BaseURL;
  // Sent as "Authorization: Bearer <token>" when not empty, and then only
  // over https or to a loopback address; never printed or kept in a bundle.
  std::string Token;

  // Empty `username`: only the error "username is required". A failed
  // profile request: the statistics and "fetch user: <cause>", no bundle.
  // Every later request is partial: its failure goes to `Errors`.
  [[nodiscard]] SourceResult<GitHubStats> FromGitHub(std::string_view username) const;
};

[[nodiscard]] GitHubClient NewGitHubClient(std::string token);

}  // namespace ostrivel::bootstrap
