#pragma once

// The DEV community (Forem) source: a user's newest articles, turned into
// tag, cadence and voice memories with one request.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.hpp"
#include "bootstrap/client.hpp"

namespace ostrivel::bootstrap {

struct DevToStats {
  std::int64_t ArticlesFetched = 0;
  std::vector<std::string> Errors;  // never filled: the one request is fatal
};

struct DevToClient {
  base::HttpClient HTTP;
  std::string UserAgent;
  std::string BaseURL;  // with "/api"

  // Empty `username`: only "DEV username required". A failed request: the
  // bundle without memories, the statistics and "fetch articles: ...".
  [[nodiscard]] SourceResult<DevToStats> FromDevTo(std::string_view username) const;
};

[[nodiscard]] DevToClient NewDevToClient();

}  // namespace ostrivel::bootstrap
