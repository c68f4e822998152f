#pragma once

// The language-model provider a command asks, chosen from its provider word,
// an API key, a model and the Ollama server address. Shared by the commands
// that enrich a bundle, so the words, the key variables and the reasons for
// asking no model are the same everywhere.

#include <memory>
#include <string>
#include <string_view>

#include "synthesize/provider.hpp"

namespace ostrivel::cli {

struct ProviderChoice {
  // Null when no model is to be asked.
  std::unique_ptr<synthesize::Provider> provider;
  // Why `provider` is null, to be reported: "no ANTHROPIC_API_KEY",
  // "no OPENAI_API_KEY" or "unknown provider \"<word>\"". Empty when a
  // provider was chosen.
  std::string skipped;
};

// The environment variable holding the key of `name`: "ANTHROPIC_API_KEY"
// for "anthropic", "OPENAI_API_KEY" for "openai", "" for any other word.
[[nodiscard]] std::string_view apiKeyVariable(std::string_view name);

// `name` is matched exactly:
// - "ollama": `NewOllama(model)`, its base URL replaced by `ollamaURL` when
//   that is not empty. No key is used.
// - "anthropic", "openai": the key is `apiKey`, or when that is empty the
//   value of the provider's variable (`apiKeyVariable`); still empty, no
//   provider and `skipped` "no <VARIABLE>". The key lives only in the
//   provider, which sends it to its own address alone.
// - anything else: no provider, `skipped` names the word.
// The model is not stored in an Anthropic or OpenAI provider: the caller
// passes it with each request.
[[nodiscard]] ProviderChoice synthesisProvider(std::string_view name, std::string apiKey,
                                               const std::string& model,
                                               const std::string& ollamaURL);

}  // namespace ostrivel::cli
