#pragma once

// A small HTTP client over libcurl for the program's few outside services
// (public profile APIs, feeds, model providers, probes). Only http and https
// are spoken, also after a redirect, so an address from the user can never
// read a local file; TLS is always verified against the system's roots.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace ostrivel::base {

struct HttpHeader {
  std::string name;
  std::string value;
  // A credential: dropped on a redirect to another host (one that is neither
  // the first request's host nor a subdomain of it), and never sent to a URL
  // that is plain http to a host other than a loopback address, or that holds
  // user information. "Authorization", "Proxy-Authorization" and "Cookie" are
  // always treated as credentials.
  bool secret = false;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;  // sent when not empty (or the method is not GET)
  // Keep at most this many body bytes; the rest is not read.
  std::optional<std::size_t> maxBody;
};

struct HttpResponse {
  int status = 0;
  std::string url;                  // the address that answered, after redirects
  std::vector<HttpHeader> headers;  // of the final answer, as sent
  std::string body;                 // decoded (gzip, deflate, ...)
  // The body reached the request's `maxBody` bytes; the rest was not read.
  bool truncated = false;
  // The body broke off (connection lost, time-out, bad encoding) after the
  // answer's headers had arrived; `body` holds what was read.
  std::optional<Error> bodyError;

  // "404 Not Found": the code, a blank and the standard reason phrase.
  [[nodiscard]] std::string statusText() const;
  // The first header of that name (case-insensitive), or nullopt.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// What a client takes of one answer's body by default.
inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{16} << 20;

struct HttpOptions {
  // For the whole exchange: connection, redirects, headers and body.
  std::chrono::milliseconds timeout{30'000};
  bool followRedirects = true;
  int maxRedirects = 10;
  // The most body bytes an answer may have once decoded (gzip, deflate, ...):
  // a longer one fails the exchange as soon as it passes the limit, so a small
  // compressed answer cannot grow the process without bound. A request's
  // `maxBody` at or below it cuts the body there instead.
  std::size_t maxBodyBytes = kDefaultMaxBodyBytes;
};

// The error for an answer whose body did not parse: when the body broke off
// (`bodyError`: a time-out, a lost connection), that break, so that a body
// cut short is reported as what happened to it ("... timed out after ...")
// and not as bad content; `parseError` otherwise.
[[nodiscard]] Error unparsedBodyError(const HttpResponse& response, Error parseError);

// `usual`, or the time-out that OSTRIVEL_HTTP_TIMEOUT_MS gives in
// milliseconds when it holds a positive number: the one setting of every time
// limit on an outside service (the sources, the model providers, the upgrade
// download), so that a test need not wait out the real ones.
[[nodiscard]] std::chrono::milliseconds outsideTimeout(std::chrono::milliseconds usual);

// The base address of an outside service from environment variable `name`
// (unset or empty: `fallback`), without slashes at its end, so a caller adds
// "/path" to it.
[[nodiscard]] std::string baseURLSetting(const char* name, std::string_view fallback);

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {}) : options_(options) {}

  // Sends `request` and reads the answer. Errors: a URL that does not parse
  // ("parse \"<url>\": ..."), a scheme other than http or https, a transport
  // failure before the answer's headers (the time-out included), more than
  // `maxRedirects` redirects in a row, a decoded body over `maxBodyBytes`
  // ("answer body over the 16 MiB limit"), no memory left for the body: each
  // "<METHOD> <url>: <detail>", the URL with any password masked. A status of 400 or more is an
  // answer, not an error. With `followRedirects` false a redirect is returned as it came.
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request) const;

  [[nodiscard]] const HttpOptions& options() const { return options_; }

 private:
  HttpOptions options_;
};

// A byte count for messages: "16 MiB" or "512 KiB" when it is a whole
// number of them, else "<n> bytes".
[[nodiscard]] std::string byteSizeText(std::size_t bytes);

// The standard reason phrase of `code` ("Not Found"), empty when unknown.
[[nodiscard]] std::string_view reasonPhrase(int code);

// "<code> <reason>", or the code alone when it has no standard reason.
[[nodiscard]] std::string statusText(int code);

// RFC 3986 escaping: every byte but the unreserved letters, digits, "-", "_",
// "." and "~" becomes %XX, so a value can neither change the path (as a path
// segment) nor add query parameters (as a query value).
[[nodiscard]] std::string escapePathSegment(std::string_view value);
[[nodiscard]] std::string escapeQueryValue(std::string_view value);

// The parts of an absolute URL that the client's rules look at.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets for IPv6
  bool hasUserInfo = false;
};
[[nodiscard]] Result<UrlParts> parseUrl(std::string_view url);

// `url` with the password of its user information replaced by "xxxxx", for
// messages.
[[nodiscard]] std::string redactUrl(std::string_view url);

// Whether a credential header may go to `url`: https or a loopback host,
// and no user information in the URL.
[[nodiscard]] bool credentialsAllowed(const UrlParts& url);

// "localhost", an address in 127.0.0.0/8 or ::1.
[[nodiscard]] bool isLoopbackHost(std::string_view host);

}  // namespace ostrivel::base
