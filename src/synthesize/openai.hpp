#pragma once

// The OpenAI Chat Completions API as a `Provider`.

#include <string>

#include "synthesize/provider.hpp"

namespace ostrivel::synthesize {

struct OpenAI : Provider {
  std::string APIKey;
  std::string Model;
  base::HttpClient HTTP;
  std::string BaseURL;

  // One POST to BaseURL + "/v1/chat/completions" with the key as a bearer
  // token, asking for a JSON object; the reply is the first choice's content.
  [[nodiscard]] Result<std::string> Complete(const Context& ctx,
                                             const CompletionRequest& req) const override;
};

// Model "gpt-4o-mini", a 90 s client, the configured base URL.
[[nodiscard]] OpenAI NewOpenAI(std::string apiKey);

}  // namespace ostrivel::synthesize
