#pragma once

// The language-model interface the enrichment step talks through, and what
// the three services' clients (anthropic, openai, ollama) share: the request
// record, the base-URL settings, the guard that keeps an API key on the
// configured address, and the cut of error bodies that hides the key.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/http.hpp"

namespace ostrivel::synthesize {

// When the caller gives up on the answer; unset means no limit beyond the
// client's own time-out.
struct Context {
  std::optional<std::chrono::steady_clock::time_point> Deadline;
};

struct CompletionRequest {
  std::string Model;  // empty: the provider's own model
  std::string SystemPrompt;
  std::string UserPrompt;
  std::int64_t MaxTokens = 0;  // 0: the provider's default
};

// One prompt pair in, the model's reply text out: exactly one HTTP request,
// never retried; the provider keeps no state between calls.
class Provider {
 public:
  virtual ~Provider() = default;
  [[nodiscard]] virtual Result<std::string> Complete(const Context& ctx,
                                                     const CompletionRequest& req) const = 0;
};

// Each API's base URL: the environment variable when set and not empty (a
// trailing "/" dropped), else the public address.
//   OSTRIVEL_ANTHROPIC_API_URL  https://api.anthropic.com  (the client adds /v1/messages)
//   OSTRIVEL_OPENAI_API_URL     https://api.openai.com     (the client adds /v1/chat/completions)
[[nodiscard]] std::string anthropicBaseURL();
[[nodiscard]] std::string openaiBaseURL();

// The local Ollama server, the default of the --ollama-url flags.
inline constexpr std::string_view kDefaultOllamaURL = "http://localhost:11434";

// The most a provider's answer may hold once decoded. A reply is bounded by
// its token limit (4096 tokens are some 16 KiB of text), so this is far above
// any real answer and far below what a hostile one could unpack to.
inline constexpr std::size_t kProviderAnswerLimit = std::size_t{8} << 20;

// An HTTP client for a provider: `timeout` (or `base::outsideTimeout`'s
// setting) for the whole exchange, no
// redirects followed, so a request carrying a key goes to one address only,
// and a decoded answer of at most kProviderAnswerLimit.
[[nodiscard]] base::HttpClient providerHttp(std::chrono::milliseconds timeout);

// Refuses before anything is sent when the key would travel to `url` in
// the clear or with user information in it: only https, or plain http to a
// loopback address, carries a key. `who` starts the message
// ("synthesize/anthropic").
[[nodiscard]] Status checkKeyDestination(std::string_view who, const std::string& url);

// `text` when at most `n` bytes, else its longest prefix of at most n - 1
// bytes ending on a whole UTF-8 character, followed by "…".
[[nodiscard]] std::string cutWithEllipsis(std::string_view text, std::size_t n);

// Sends one JSON POST through `http`, within the context's deadline when that
// comes before the client's time-out. Transport errors as the client gives
// them; a body that broke off is kept as far as it came (`bodyError` says
// why, which a caller reports when that part does not decode:
// `base::unparsedBodyError`).
[[nodiscard]] Result<base::HttpResponse> postJson(const base::HttpClient& http, const Context& ctx,
                                                  base::HttpRequest request);

// Refuses an answer that is a redirect (a 3xx status with a Location), which
// the providers' clients never follow; any other answer below 400 passes: "<name> 307 Temporary Redirect: the provider
// redirected to <host>; redirects are not followed", the host of its
// Location (the answering host for a relative one). `name` starts the
// message as in the clients' status errors ("anthropic").
[[nodiscard]] Status refuseRedirect(std::string_view name, const base::HttpResponse& resp);

// Lenient reading of a service's JSON answer: a member matches its name
// exactly, else without regard to letter case; a missing or null member is
// empty; a member of another JSON type fails with "json: cannot unmarshal
// <type> into field <field> of type <kind>". A null or non-object `object`
// has no members.
[[nodiscard]] Result<std::string> textMember(const nlohmann::json& object, std::string_view key,
                                             std::string_view field);
[[nodiscard]] Result<const nlohmann::json*> objectMember(const nlohmann::json& object,
                                                         std::string_view key,
                                                         std::string_view field);
[[nodiscard]] Result<const nlohmann::json*> arrayMember(const nlohmann::json& object,
                                                        std::string_view key,
                                                        std::string_view field);
// A decoded answer must be an object (or null, read as empty).
[[nodiscard]] Status expectObject(const nlohmann::json& value, std::string_view what);

}  // namespace ostrivel::synthesize
