#include "synthesize/anthropic.hpp"

#include <fmt/format.h>

#include <optional>

#include "base/json.hpp"
#include "secrets/secret_text.hpp"

namespace ostrivel::synthesize {

namespace {

constexpr std::string_view kAnthropicWho = "synthesize/anthropic";

std::string anthropicRequestBody(const std::string& model, std::int64_t maxTokens,
                                 const CompletionRequest& req) {
  std::string body;
  base::JsonWriter w(body, false);
  w.beginObject();
  w.stringMember("model", model);
  w.integerMember("max_tokens", maxTokens);
  if (!req.SystemPrompt.empty()) w.stringMember("system", req.SystemPrompt);
  w.key("messages");
  w.beginArray();
  w.beginObject();
  w.stringMember("role", "user");
  w.stringMember("content", req.UserPrompt);
  w.endObject();
  w.endArray();
  w.endObject();
  return body;
}

struct AnthropicAnswer {
  std::optional<std::string> error;  // "<type>: <message>" of the answer's error member
  bool hasContent = false;
  std::string text;  // the "text" blocks joined
};

Result<AnthropicAnswer> decodeAnthropicAnswer(const std::string& body) {
  TRY_ASSIGN(const nlohmann::json root, base::parseJson(body));
  TRY(expectObject(root, "value of type anthResponse"));
  AnthropicAnswer a;
  TRY_ASSIGN(const nlohmann::json* error, objectMember(root, "error", "anthResponse.error"));
  TRY_ASSIGN(const nlohmann::json* content, arrayMember(root, "content", "anthResponse.content"));
  if (content != nullptr) {
    for (const auto& block : *content) {
      TRY(expectObject(block, "field anthResponse.content of type struct"));
      TRY_ASSIGN(const std::string type, textMember(block, "type", "anthResponse.content.type"));
      TRY_ASSIGN(const std::string piece, textMember(block, "text", "anthResponse.content.text"));
      if (type == "text") a.text += piece;
    }
    a.hasContent = !content->empty();
  }
  if (error != nullptr) {
    TRY_ASSIGN(const std::string type, textMember(*error, "type", "anthResponse.error.type"));
    TRY_ASSIGN(const std::string message,
               textMember(*error, "message", "anthResponse.error.message"));
    a.error = type + ": " + message;
  }
  return a;
}

}  // namespace

Anthropic NewAnthropic(std::string apiKey) {
  Anthropic a;
  a.APIKey = std::move(apiKey);
  a.Model = "claude-haiku-4-5-20251001";
  a.HTTP = providerHttp(std::chrono::seconds(90));
  a.BaseURL = anthropicBaseURL();
  return a;
}

Result<std::string> Anthropic::Complete(const Context& ctx, const CompletionRequest& req) const {
  if (APIKey.empty()) return fail(std::string(kAnthropicWho) + ": API key is empty");
  const std::string model = req.Model.empty() ? Model : req.Model;
  const std::int64_t maxTokens = req.MaxTokens == 0 ? 4096 : req.MaxTokens;

  base::HttpRequest http;
  http.url = BaseURL + "/v1/messages";
  TRY(checkKeyDestination(kAnthropicWho, http.url));
  http.body = anthropicRequestBody(model, maxTokens, req);
  http.headers = {{"Content-Type", "application/json"},
                  {"anthropic-version", "2023-06-01"},
                  {"x-api-key", APIKey, /*secret=*/true}};
  TRY_ASSIGN(base::HttpResponse resp, postJson(HTTP, ctx, std::move(http)));

  TRY(refuseRedirect("anthropic", resp));
  if (resp.status >= 400) {
    return fail(
        fmt::format("anthropic {}: {}", resp.statusText(), secrets::truncateNoKey(resp.body, APIKey, 500)));
  }
  auto answer = decodeAnthropicAnswer(resp.body);
  if (!answer) return fail(base::unparsedBodyError(resp, answer.error().wrap("parse response")));
  if (answer->error) return fail("anthropic api error " + *answer->error);
  if (!answer->hasContent) return fail("anthropic returned empty content");
  return std::move(answer->text);
}

}  // namespace ostrivel::synthesize
