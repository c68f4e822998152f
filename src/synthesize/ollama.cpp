#include "synthesize/ollama.hpp"

#include <fmt/format.h>

#include <tuple>

#include "base/json.hpp"

namespace ostrivel::synthesize {

namespace {

std::string ollamaRequestBody(const std::string& model, const CompletionRequest& req) {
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
  // Always both turns: the server's chat template expects the system turn.
  message("system", req.SystemPrompt);
  message("user", req.UserPrompt);
  w.endArray();
  w.boolMember("stream", false);
  w.stringMember("format", "json");
  if (req.MaxTokens > 0) {
    w.key("options");
    w.beginObject();
    w.integerMember("num_predict", req.MaxTokens);
    w.endObject();
  }
  w.endObject();
  return body;
}

struct OllamaAnswer {
  std::string error;
  std::string content;
};

Result<OllamaAnswer> decodeOllamaAnswer(const std::string& body) {
  TRY_ASSIGN(const nlohmann::json root, base::parseJson(body));
  TRY(expectObject(root, "value of type ollamaChatResponse"));
  OllamaAnswer a;
  TRY_ASSIGN(const nlohmann::json* message,
             objectMember(root, "message", "ollamaChatResponse.message"));
  if (message != nullptr) {
    TRY_ASSIGN(std::ignore, textMember(*message, "role", "ollamaChatResponse.message.role"));
    TRY_ASSIGN(a.content, textMember(*message, "content", "ollamaChatResponse.message.content"));
  }
  if (const nlohmann::json* done = base::findMember(root, "done");
      done != nullptr && !done->is_null() && !done->is_boolean()) {
    return fail(
        fmt::format("json: cannot unmarshal {} into field ollamaChatResponse.done of "
                    "type bool",
                    base::jsonTypeName(*done)));
  }
  TRY_ASSIGN(a.error, textMember(root, "error", "ollamaChatResponse.error"));
  return a;
}

}  // namespace

Ollama NewOllama(std::string model) {
  Ollama o;
  o.Model = model.empty() ? "llama3.1:8b" : std::move(model);
  o.HTTP = providerHttp(std::chrono::seconds(300));
  o.BaseURL = std::string(kDefaultOllamaURL);
  return o;
}

Result<std::string> Ollama::Complete(const Context& ctx, const CompletionRequest& req) const {
  const std::string model = req.Model.empty() ? Model : req.Model;
  base::HttpRequest http;
  http.url = BaseURL + "/api/chat";
  http.body = ollamaRequestBody(model, req);
  http.headers = {{"Content-Type", "application/json"}, {"User-Agent", "kestrove/synthesize"}};
  auto resp = postJson(HTTP, ctx, std::move(http));
  if (!resp) {
    return fail(fmt::format("ollama: {} (is Ollama running on {}?)", resp.error().message,
                            base::redactUrl(BaseURL)));
  }
  TRY(refuseRedirect("ollama", *resp));
  if (resp->status >= 400) {
    return fail(fmt::format("ollama {}: {}", resp->statusText(), cutWithEllipsis(resp->body, 400)));
  }
  auto answer = decodeOllamaAnswer(resp->body);
  if (!answer) {
    return fail(base::unparsedBodyError(*resp, answer.error().wrap("ollama parse response")));
  }
  if (!answer->error.empty()) return fail("ollama: " + answer->error);
  if (answer->content.empty()) {
    return fail(fmt::format(
        "ollama returned empty content (is the model downloaded? try `ollama pull {}`)", model));
  }
  return std::move(answer->content);
}

}  // namespace ostrivel::synthesize
