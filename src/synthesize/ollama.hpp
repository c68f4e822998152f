#pragma once

// The chat API of an Ollama server (normally on this machine) as a
// `Provider`. No key is involved.

#include <string>

#include "synthesize/provider.hpp"

namespace ostrivel::synthesize {

struct Ollama : Provider {
  std::string Model;
  base::HttpClient HTTP;
  std::string BaseURL;

  // One POST to BaseURL + "/api/chat", not streamed, in JSON format; the
  // reply is the answer message's content.
  [[nodiscard]] Result<std::string> Complete(const Context& ctx,
                                             const CompletionRequest& req) const override;
};

// Model `model`, or "llama3.1:8b" when empty; a 300 s client; the local
// server at kDefaultOllamaURL.
[[nodiscard]] Ollama NewOllama(std::string model);

}  // namespace ostrivel::synthesize
