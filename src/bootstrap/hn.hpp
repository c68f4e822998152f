#pragma once

// The Hacker News source: a user's newest comments and stories from the
// Algolia search API, turned into story, comment-voice and top-comment
// memories. Never fails once a user name is given.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.hpp"
#include "bootstrap/client.hpp"

namespace ostrivel::bootstrap {

struct HNStats {
  std::int64_t CommentsFetched = 0;
  std::int64_t StoriesFetched = 0;
  std::vector<std::string> Errors;
};

struct HNClient {
  base::HttpClient HTTP;
  std::string UserAgent;
  std::string BaseURL;  // with "/api/v1"

  // Empty `username`: only "HN username required". When both searches
  // fail: "fetch comments: <the first search's error>", with the statistics
  // and no bundle. Otherwise a bundle: a failed search counts as no hits and
  // goes to `Errors`.
  [[nodiscard]] SourceResult<HNStats> FromHN(std::string_view username) const;
};

[[nodiscard]] HNClient NewHNClient();

}  // namespace ostrivel::bootstrap
