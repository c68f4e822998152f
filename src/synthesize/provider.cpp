#include "synthesize/provider.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "base/http.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"

namespace ostrivel::synthesize {

std::string anthropicBaseURL() {
  return base::baseURLSetting("OSTRIVEL_ANTHROPIC_API_URL", "https://api.anthropic.com");
}

std::string openaiBaseURL() {
  return base::baseURLSetting("OSTRIVEL_OPENAI_API_URL", "https://api.openai.com");
}

base::HttpClient providerHttp(std::chrono::milliseconds timeout) {
  base::HttpOptions opts;
  opts.timeout = base::outsideTimeout(timeout);
  // libcurl would carry a custom key header across hosts; a provider's
  // answer is read where it stands.
  opts.followRedirects = false;
  opts.maxRedirects = 0;
  opts.maxBodyBytes = kProviderAnswerLimit;
  return base::HttpClient(opts);
}

Status checkKeyDestination(std::string_view who, const std::string& url) {
  auto parts = base::parseUrl(url);
  if (!parts) return {};  // the client reports the unusable address itself
  if (!base::credentialsAllowed(*parts)) {
    return fail(fmt::format(
        "{}: refusing to send the API key to {} (only https, or http to a loopback address, "
        "without user information)",
        who, base::quote(base::redactUrl(url))));
  }
  return {};
}

std::string cutWithEllipsis(std::string_view text, std::size_t n) {
  if (text.size() <= n) return std::string(text);
  std::string out(base::cutUtf8(text, n == 0 ? 0 : n - 1));
  out += "\u2026";
  return out;
}

Result<base::HttpResponse> postJson(const base::HttpClient& http, const Context& ctx,
                                    base::HttpRequest request) {
  request.method = "POST";
  if (ctx.Deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *ctx.Deadline - std::chrono::steady_clock::now());
    if (left < http.options().timeout) {
      base::HttpOptions opts = http.options();
      opts.timeout = std::max(left, std::chrono::milliseconds(1));
      return base::HttpClient(opts).send(request);
    }
  }
  return http.send(request);
}

Status refuseRedirect(std::string_view name, const base::HttpResponse& resp) {
  // An answer below 400 without a place to go is decoded as the provider's
  // answer; only one that points elsewhere is a redirect.
  if (resp.status < 300 || resp.status > 399) return {};
  const std::optional<std::string> location = resp.header("Location");
  if (!location || base::trimSpace(*location).empty()) return {};
  auto parts = base::parseUrl(base::trimSpace(*location));
  if (!parts || parts->host.empty()) parts = base::parseUrl(resp.url);
  const std::string host = parts ? parts->host : std::string();
  return fail(fmt::format("{} {}: the provider redirected to {}; redirects are not followed", name,
                          resp.statusText(), host.empty() ? "another address" : host));
}

namespace {

Error wrongType(const nlohmann::json& value, std::string_view field, std::string_view kind) {
  return Error(fmt::format("json: cannot unmarshal {} into field {} of type {}",
                           base::jsonTypeName(value), field, kind));
}

const nlohmann::json* present(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const nlohmann::json* v = base::findMember(object, key);
  return (v == nullptr || v->is_null()) ? nullptr : v;
}

}  // namespace

Result<std::string> textMember(const nlohmann::json& object, std::string_view key,
                               std::string_view field) {
  const nlohmann::json* v = present(object, key);
  if (v == nullptr) return std::string();
  if (!v->is_string()) return fail(wrongType(*v, field, "string"));
  return v->get<std::string>();
}

Result<const nlohmann::json*> objectMember(const nlohmann::json& object, std::string_view key,
                                           std::string_view field) {
  const nlohmann::json* v = present(object, key);
  if (v != nullptr && !v->is_object()) return fail(wrongType(*v, field, "object"));
  return v;
}

Result<const nlohmann::json*> arrayMember(const nlohmann::json& object, std::string_view key,
                                          std::string_view field) {
  const nlohmann::json* v = present(object, key);
  if (v != nullptr && !v->is_array()) return fail(wrongType(*v, field, "array"));
  return v;
}

Status expectObject(const nlohmann::json& value, std::string_view what) {
  if (value.is_null() || value.is_object()) return {};
  return fail(fmt::format("json: cannot unmarshal {} into {}", base::jsonTypeName(value), what));
}

}  // namespace ostrivel::synthesize
