#pragma once

// The Anthropic Messages API as a `Provider`.

#include <string>

#include "synthesize/provider.hpp"

namespace ostrivel::synthesize {

struct Anthropic : Provider {
  std::string APIKey;
  std::string Model;
  base::HttpClient HTTP;
  std::string BaseURL;

  // One POST to BaseURL + "/v1/messages" with the key in "x-api-key"; the
  // reply is the text of every "text" block of the answer's content.
  [[nodiscard]] Result<std::string> Complete(const Context& ctx,
                                             const CompletionRequest& req) const override;
};

// Model "claude-haiku-4-5-20251001", a 90 s client, the configured base URL.
[[nodiscard]] Anthropic NewAnthropic(std::string apiKey);

}  // namespace ostrivel::synthesize
