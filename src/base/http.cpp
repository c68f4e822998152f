/*
 * Performs HTTP exchanges through libcurl and holds the URL, header and message helpers they rest
 * on. For each hop `send` parses the current URL, decides whether credentials may go along, sets
 * up the curl handle and runs it, while `onBody` and `onHeader` fill an `Exchange` that lives for
 * that hop. The flags in it tell `send` whether curl stopped on its own or because a callback
 * asked it to. Redirects are followed by the loop and not by curl, so the scheme, credential and
 * deadline checks run again for each new address.
 */
#include "base/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include "base/strings.hpp"
#include "base/time.hpp"

namespace ostrivel::base {

namespace {

void initCurlOnce() {
  // Callers on several threads may come here first together; `call_once` makes the others wait
  // until the set-up has finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What the callbacks of one exchange fill.
struct Exchange {
  std::string body;
  std::vector<HttpHeader> headers;
  std::optional<std::size_t> maxBody;
  std::size_t limit = kDefaultMaxBodyBytes;
  bool truncated = false;
  bool overLimit = false;    // the decoded body passed `limit`
  bool outOfMemory = false;  // the body could not be held
  bool headersDone = false;  // the final answer's headers have all arrived
};

// Called with the body as curl decodes it, so the limits count decoded bytes.
// Returning less than `n` stops the transfer.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  try {
    if (ex->maxBody && *ex->maxBody <= ex->limit) {
      // The `min` keeps the unsigned subtraction from wrapping. With `maxBody` 10, 8 bytes held
      // and 5 arriving, `room` is 2: two bytes are kept, and the 0 returned makes curl end with
      // CURLE_WRITE_ERROR, which `send` accepts because `truncated` is set.
      const std::size_t room = *ex->maxBody - std::min(*ex->maxBody, ex->body.size());
      if (n > room) {
        ex->body.append(data, room);
        ex->truncated = true;
        return 0;  // stop reading: the rest is not wanted
      }
    } else if (n > ex->limit - std::min(ex->limit, ex->body.size())) {
      ex->overLimit = true;
      // Swapping with an empty string gives the memory back; `clear` would keep the capacity.
      std::string().swap(ex->body);
      return 0;
    }
    ex->body.append(data, n);
  } catch (const std::bad_alloc&) {
    // An exception must not unwind through curl's C frames.
    ex->outOfMemory = true;
    std::string().swap(ex->body);
    return 0;
  }
  // A body of exactly `maxBody` bytes counts as truncated too, since it is not known here whether
  // more would follow.
  if (ex->maxBody && ex->body.size() >= *ex->maxBody) ex->truncated = true;
  return n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  // The bytes curl passes have no terminating NUL, so the length must come from `n`.
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) answer's headers do not count.
    ex->headers.clear();
    ex->headersDone = false;
    return n;
  }
  // The blank line ends a header block. `send` uses the flag to tell a failure before the answer
  // from one in the middle of its body.
  if (line.empty()) {
    ex->headersDone = true;
    return n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    ex->headers.push_back(HttpHeader{std::string(line.substr(0, colon)),
                                     std::string(trimSpace(line.substr(colon + 1))), false});
  }
  return n;
}

bool isCredentialHeader(const HttpHeader& h) {
  return h.secret || equalFold(h.name, "Authorization") ||
         equalFold(h.name, "Proxy-Authorization") || equalFold(h.name, "Cookie");
}

// Compares bytes, so both names must be in lower case, as `parseUrl` gives them. For
// "api.example.com" and "example.com" the byte at 15 - 11 - 1 = 3 is the dot, so it matches;
// "badexample.com" has a "d" at index 2 and does not.
bool isDomainOrSubdomain(std::string_view sub, std::string_view parent) {
  if (sub == parent) return true;
  return sub.size() > parent.size() && sub.ends_with(parent) &&
         sub[sub.size() - parent.size() - 1] == '.';
}

// Gives "" for an absent part and for a failure alike. curl allocates the value, so it is copied
// and then released with `curl_free`.
std::string curlUrlPart(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK || value == nullptr) return "";
  std::string out = value;
  curl_free(value);
  return out;
}

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

std::string HttpResponse::statusText() const {
  // Without the qualifier the name would find this member, which takes no argument.
  return base::statusText(status);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equalFold(h.name, name)) return h.value;
  }
  return std::nullopt;
}

Result<UrlParts> parseUrl(std::string_view url) {
  initCurlOnce();
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u) return fail("out of memory");
  const std::string text(url);
  // curl reads a C string and would check only the part before a NUL.
  if (text.find('\0') != std::string::npos) return fail("invalid control character in URL");
  // With flags 0 curl does not guess a missing scheme, so "example.com/x" is an error.
  if (const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return fail(lowerFirst(curl_url_strerror(rc)));
  }
  UrlParts parts;
  parts.scheme = toLowerAscii(curlUrlPart(u.get(), CURLUPART_SCHEME));
  parts.host = toLowerAscii(curlUrlPart(u.get(), CURLUPART_HOST));
  // "[::1]" becomes "::1", the form that `isLoopbackHost` compares with.
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  // Any "@" in the authority counts, an empty user name ("http://@host/") too.
  if (const auto schemeEnd = text.find("://"); schemeEnd != std::string::npos) {
    const std::size_t start = schemeEnd + 3;
    const std::size_t end = std::min(text.find_first_of("/?#", start), text.size());
    parts.hasUserInfo = text.substr(start, end - start).find('@') != std::string::npos;
  }
  parts.hasUserInfo = parts.hasUserInfo || !curlUrlPart(u.get(), CURLUPART_USER).empty();
  return parts;
}

std::string redactUrl(std::string_view url) {
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::string(url);
  const std::size_t authStart = schemeEnd + 3;
  const std::size_t authEnd = std::min(url.find_first_of("/?#", authStart), url.size());
  // The last "@" ends the user information, so a password that itself holds an "@" is masked
  // whole. `at` counts from `authStart`.
  const auto at = url.substr(authStart, authEnd - authStart).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::string_view userinfo = url.substr(authStart, at);
  const auto colon = userinfo.find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authStart));
  out += userinfo.substr(0, colon);
  out += ":xxxxx";
  out += url.substr(authStart + at);
  return out;
}

bool credentialsAllowed(const UrlParts& url) {
  if (url.hasUserInfo) return false;
  return url.scheme == "https" || isLoopbackHost(url.host);
}

bool isLoopbackHost(std::string_view host) {
  if (equalFold(host, "localhost") || host == "::1") return true;
  // A dotted IPv4 address 127.a.b.c.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t i = 0;
  while (i <= host.size()) {
    const auto dot = std::min(host.find('.', i), host.size());
    const std::string_view piece = host.substr(i, dot - i);
    // The order matters: `std::stoi` throws on text without digits and on numbers out of range, so
    // it runs only on one to three digits.
    if (piece.empty() || piece.size() > 3 ||
        !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(piece)) > 255) {
      return false;
    }
    ++parts;
    i = dot + 1;
  }
  return parts == 4;
}

std::string byteSizeText(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = kKiB * 1024;
  // The larger unit is tried first, as whole MiB are whole KiB too: 16777216 gives "16 MiB",
  // 1572864 gives "1536 KiB" and 1500 gives "1500 bytes".
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
  return fmt::format("{} bytes", bytes);
}

std::string_view reasonPhrase(int code) {
  struct Reason {
    int code;
    std::string_view text;
  };
  // The standard reason phrases; HTTP/2 sends none, so the text is ours.
  // clang-format off
  static constexpr Reason kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // clang-format on
  for (const Reason& r : kReasons) {
    if (r.code == code) return r.text;
  }
  return "";
}

std::string statusText(int code) {
  const std::string_view reason = reasonPhrase(code);
  if (reason.empty()) return std::to_string(code);
  return fmt::format("{} {}", code, reason);
}

namespace {

std::string escapeUnreserved(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    // A plain `char` may be negative from 0x80 on, and the shift below would then index before
    // `kHex`. A blank, 0x20, becomes "%20"; a "%" is escaped as well, so escaping twice changes
    // the value again.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string escapePathSegment(std::string_view value) {
  return escapeUnreserved(value);
}
std::string escapeQueryValue(std::string_view value) {
  return escapeUnreserved(value);
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
  initCurlOnce();
  std::string method = request.method.empty() ? "GET" : request.method;
  std::string body = request.body;
  std::string url = request.url;
  // Captures `method` by reference, so after a redirect has turned a POST into a GET, messages
  // name the GET.
  const auto prefix = [&](const std::string& at) {
    return fmt::format("{} {}", method, redactUrl(at));
  };

  auto first = parseUrl(url);
  if (!first)
    return fail(fmt::format("parse {}: {}", quote(redactUrl(url)), first.error().message));
  // Stays the host of the first request through all hops, so a chain of redirects cannot move the
  // point that credentials are measured from.
  const std::string firstHost = first->host;

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail(prefix(url) + ": cannot start the HTTP client");
  // Set once for all hops: with a time-out of 30 s, a first hop of 12 s leaves the next one 18 s.
  const auto deadline = std::chrono::steady_clock::now() + options_.timeout;

  for (int redirects = 0;; ++redirects) {
    auto parts = parseUrl(url);
    if (!parts)
      return fail(fmt::format("parse {}: {}", quote(redactUrl(url)), parts.error().message));
    if (parts->scheme != "http" && parts->scheme != "https") {
      return fail(
          fmt::format("{}: unsupported protocol scheme {}", prefix(url), quote(parts->scheme)));
    }
    const bool sameHost = isDomainOrSubdomain(parts->host, firstHost);
    const bool mayCarryCredentials = credentialsAllowed(*parts);

    std::unique_ptr<curl_slist, SlistDeleter> headerList;
    const auto addHeader = [&](const std::string& line) {
      // Appending to a list that is not empty returns the same head, so a `reset` without the
      // `release` would free the list just extended. On null the old list stays owned.
      curl_slist* next = curl_slist_append(headerList.get(), line.c_str());
      if (next != nullptr) {
        (void)headerList.release();
        headerList.reset(next);
      }
    };
    bool sentAccept = false;
    for (const auto& h : request.headers) {
      if (isCredentialHeader(h) && (!sameHost || !mayCarryCredentials)) continue;
      // A line break would start another header line, and a colon in the name would move the split
      // between name and value.
      if (h.name.find_first_of("\r\n:") != std::string::npos ||
          h.value.find_first_of("\r\n") != std::string::npos) {
        return fail(fmt::format("{}: invalid header {}", prefix(url), quote(h.name)));
      }
      if (equalFold(h.name, "Accept")) sentAccept = true;
      // "Name;" is curl's form of a header with an empty value.
      addHeader(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    }
    // curl adds "Accept: */*" unless told not to; only what the caller set is sent.
    if (!sentAccept) addHeader("Accept:");
    // Takes out the "Expect: 100-continue" that curl may add to larger uploads, and with it the
    // wait for an interim answer.
    addHeader("Expect:");

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast rounds down, so less than a millisecond counts as timed out. A 0 must not reach
    // CURLOPT_TIMEOUT_MS, where it means no limit.
    if (left.count() <= 0) {
      return fail(fmt::format("{}: timed out after {} ms", prefix(url), options_.timeout.count()));
    }

    Exchange ex;
    ex.maxBody = request.maxBody;
    ex.limit = options_.maxBodyBytes;
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* h = curl.get();
    // Clears the options of the hop before, whose pointers to `ex`, `errbuf` and the header list
    // are no longer valid, but keeps open connections for reuse.
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    if (method == "GET" && body.empty()) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
      // curl does not copy these bytes, so `body` must stay unchanged until the transfer ends. The
      // explicit size lets it hold NUL bytes.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }

    const CURLcode rc = curl_easy_perform(h);
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    const std::string detail = lowerFirst(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
    // Both flags come before the general check: the callback's 0 shows as a write error after the
    // headers, which would otherwise pass for an answer with a broken body.
    if (ex.overLimit) {
      return fail(fmt::format("{}: answer body over the {} limit", prefix(url),
                              byteSizeText(options_.maxBodyBytes)));
    }
    if (ex.outOfMemory) return fail(prefix(url) + ": out of memory reading the answer body");
    const bool stoppedAtCap = rc == CURLE_WRITE_ERROR && ex.truncated;
    // Once the headers are complete, a failure goes on to become `bodyError` below, so the status
    // and the bytes read are not lost.
    if (rc != CURLE_OK && !stoppedAtCap && (code == 0 || !ex.headersDone)) {
      return fail(fmt::format("{}: {}", prefix(url), detail));
    }

    const bool isRedirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (options_.followRedirects && isRedirect && location != nullptr && *location != '\0') {
      // With `maxRedirects` 10 the tenth redirect is followed (9 + 1 is not over 10) and the
      // eleventh fails.
      if (redirects + 1 > options_.maxRedirects) {
        return fail(
            fmt::format("{}: stopped after {} redirects", prefix(url), options_.maxRedirects));
      }
      // curl has already made the address absolute. The string belongs to the handle, so it is
      // copied before the next round resets that.
      url = location;
      // As browsers do: a 303, or a 301/302 after a POST, goes on as a GET.
      if (code == 303 || ((code == 301 || code == 302) && method == "POST")) {
        // A HEAD stays a HEAD; 307 and 308 never come here and repeat the method and body.
        if (method != "HEAD") method = "GET";
        body.clear();
      }
      continue;
    }

    HttpResponse resp;
    resp.status = static_cast<int>(code);
    resp.url = url;
    resp.headers = std::move(ex.headers);
    resp.body = std::move(ex.body);
    resp.truncated = ex.truncated;
    if (rc != CURLE_OK && !stoppedAtCap)
      resp.bodyError = Error(fmt::format("{}: {}", prefix(url), detail));
    return resp;
  }
}

Error unparsedBodyError(const HttpResponse& response, Error parseError) {
  return response.bodyError ? *response.bodyError : std::move(parseError);
}

std::chrono::milliseconds outsideTimeout(std::chrono::milliseconds usual) {
  return millisecondsSetting("OSTRIVEL_HTTP_TIMEOUT_MS", usual);
}

std::string baseURLSetting(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  std::string out = (v != nullptr && *v != '\0') ? std::string(v) : std::string(fallback);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace ostrivel::base
