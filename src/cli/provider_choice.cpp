/*
 * Turns a provider word into a ready provider or a reason for having none; the key variable lookup
 * doubles as the test for a known keyed provider.
 */
#include "cli/provider_choice.hpp"

#include <cstdlib>

#include "base/strings.hpp"
#include "synthesize/anthropic.hpp"
#include "synthesize/ollama.hpp"
#include "synthesize/openai.hpp"

namespace ostrivel::cli {

std::string_view apiKeyVariable(std::string_view name) {
  if (name == "anthropic") return "ANTHROPIC_API_KEY";
  if (name == "openai") return "OPENAI_API_KEY";
  return "";
}

ProviderChoice synthesisProvider(std::string_view name, std::string apiKey,
                                 const std::string& model, const std::string& ollamaURL) {
  ProviderChoice choice;
  // Handled before the variable lookup, which gives "" for "ollama" and would get it reported as
  // unknown.
  if (name == "ollama") {
    auto o = std::make_unique<synthesize::Ollama>(synthesize::NewOllama(model));
    if (!ollamaURL.empty()) o->BaseURL = ollamaURL;
    choice.provider = std::move(o);
    return choice;
  }
  const std::string_view variable = apiKeyVariable(name);
  if (variable.empty()) {
    choice.skipped = "unknown provider " + base::quote(name);
    return choice;
  }
  if (apiKey.empty()) {
    // The copy gives getenv the null-terminated string that a string_view does not promise.
    const char* env = std::getenv(std::string(variable).c_str());
    if (env != nullptr) apiKey = env;
  }
  if (apiKey.empty()) {
    choice.skipped = "no " + std::string(variable);
    return choice;
  }
  if (name == "openai") {
    choice.provider =
        std::make_unique<synthesize::OpenAI>(synthesize::NewOpenAI(std::move(apiKey)));
  } else {
    // Only "anthropic" gets here; a word added to apiKeyVariable needs its own branch, or it would
    // get this provider.
    choice.provider =
        std::make_unique<synthesize::Anthropic>(synthesize::NewAnthropic(std::move(apiKey)));
  }
  return choice;
}

}  // namespace ostrivel::cli
