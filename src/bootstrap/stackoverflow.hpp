#pragma once

// The Stack Overflow source: a user's profile, top tags and top-voted
// answers from the Stack Exchange API 2.3, turned into tag, answer and
// profile memories.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.hpp"
#include "bootstrap/client.hpp"

namespace ostrivel::bootstrap {

struct SOStats {
  bool UserFound = false;
  std::int64_t TagsFetched = 0;
  std::int64_t AnswersFetched = 0;
  std::vector<std::string> Errors;
};

struct StackOverflowClient {
  base::HttpClient HTTP;
  std::string UserAgent;
  std::string BaseURL;  // with "/2.3"

  // Empty id: only the "user_id required" error. A failed or empty user
  // request: the bundle without memories, the statistics and "fetch user:
  // ..." or "user <id> not found". Tags and answers are partial.
  [[nodiscard]] SourceResult<SOStats> FromStackOverflow(std::string_view userID) const;
};

[[nodiscard]] StackOverflowClient NewStackOverflowClient();

}  // namespace ostrivel::bootstrap
