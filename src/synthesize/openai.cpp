#include "synthesize/openai.hpp"

#include <fmt/format.h>

#include <optional>
#include <tuple>

#include "base/json.hpp"
#include "secrets/secret_text.hpp"

namespace ostrivel::synthesize {

namespace {

constexpr std::string_view kOpenAIWho = "synthesize/openai";

std::string openAIRequestBody(const std::string& model, std::int64_t maxTokens,
                              const CompletionRequest& req) {
  std::string body;
  base::JsonWriter w(body, false);
  const auto message = [&](std::string_view role, std::string_view content) {
    w.beginObject();
    w.stringMember("role", role);
    w.stringMember("content", content);
    w.endObject();
  };
  w.beginObject();
  w.stringMember("model", model);
  w.key("messages");
  w.beginArray();
  if (!req.SystemPrompt.empty()) message("system", req.SystemPrompt);
  message("user", req.UserPrompt);
  w.endArray();
  w.key("response_format");
  w.beginObject();
  w.stringMember("type", "json_object");
  w.endObject();
  w.integerMember("max_tokens", maxTokens);
  w.endObject();
  return body;
}

struct OpenAIAnswer {
  std::optional<std::string> error;  // "<type>: <message>" of the answer's error member
  std::optional<std::string> firstContent;
};

Result<OpenAIAnswer> decodeOpenAIAnswer(const std::string& body) {
  TRY_ASSIGN(const nlohmann::json root, base::parseJson(body));
  TRY(expectObject(root, "value of type oaiResponse"));
  OpenAIAnswer a;
  TRY_ASSIGN(const nlohmann::json* choices, arrayMember(root, "choices", "oaiResponse.choices"));
  TRY_ASSIGN(const nlohmann::json* error, objectMember(root, "error", "oaiResponse.error"));
  if (choices != nullptr) {
    for (std::size_t i = 0; i < choices->size(); ++i) {
      const nlohmann::json& choice = (*choices)[i];
      TRY(expectObject(choice, "field oaiResponse.choices of type struct"));
      TRY_ASSIGN(const nlohmann::json* message,
                 objectMember(choice, "message", "oaiResponse.choices.message"));
      std::string content;
      if (message != nullptr) {
        TRY_ASSIGN(std::ignore, textMember(*message, "role", "oaiResponse.choices.message.role"));
        TRY_ASSIGN(content, textMember(*message, "content", "oaiResponse.choices.message.content"));
      }
      if (i == 0) a.firstContent = std::move(content);
    }
  }
  if (error != nullptr) {
    TRY_ASSIGN(const std::string message,
               textMember(*error, "message", "oaiResponse.error.message"));
    TRY_ASSIGN(const std::string type, textMember(*error, "type", "oaiResponse.error.type"));
    a.error = type + ": " + message;
  }
  return a;
}

}  // namespace

OpenAI NewOpenAI(std::string apiKey) {
  OpenAI o;
  o.APIKey = std::move(apiKey);
  o.Model = "gpt-4o-mini";
  o.HTTP = providerHttp(std::chrono::seconds(90));
  o.BaseURL = openaiBaseURL();
  return o;
}

Result<std::string> OpenAI::Complete(const Context& ctx, const CompletionRequest& req) const {
  if (APIKey.empty()) return fail(std::string(kOpenAIWho) + ": API key is empty");
  const std::string model = req.Model.empty() ? Model : req.Model;
  const std::int64_t maxTokens = req.MaxTokens == 0 ? 4096 : req.MaxTokens;

  base::HttpRequest http;
  http.url = BaseURL + "/v1/chat/completions";
  TRY(checkKeyDestination(kOpenAIWho, http.url));
  http.body = openAIRequestBody(model, maxTokens, req);
  http.headers = {{"Content-Type", "application/json"},
                  {"Authorization", "Bearer " + APIKey, /*secret=*/true}};
  TRY_ASSIGN(base::HttpResponse resp, postJson(HTTP, ctx, std::move(http)));

  TRY(refuseRedirect("openai", resp));
  if (resp.status >= 400) {
    return fail(
        fmt::format("openai {}: {}", resp.statusText(), secrets::truncateNoKey(resp.body, APIKey, 500)));
  }
  auto answer = decodeOpenAIAnswer(resp.body);
  if (!answer) {
    return fail(base::unparsedBodyError(resp, answer.error().wrap("openai parse response")));
  }
  if (answer->error) return fail("openai " + *answer->error);
  if (!answer->firstContent) return fail("openai returned no choices");
  return std::move(*answer->firstContent);
}

}  // namespace ostrivel::synthesize
