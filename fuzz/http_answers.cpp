// The answers of every source (GitHub, Hacker News, DEV, Stack Overflow, a
// feed) and every model provider (Anthropic, OpenAI, Ollama), served by a
// server of the harness's own on the loopback address: the last input byte
// picks the client, the rest is the run of answers it gets in order
// ("\n@@\n" between two), each one's first byte its status and headers from
// a fixed table (no redirects, so nothing leaves this machine). The client
// reads, decodes and reports each or refuses it without fault; a provider's
// reply goes through the model-reply extraction into a bundle.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bootstrap/devto.hpp"
#include "bootstrap/github.hpp"
#include "bootstrap/hn.hpp"
#include "bootstrap/rss.hpp"
#include "bootstrap/stackoverflow.hpp"
#include "enrich_bundle.hpp"
#include "fuzz_support.hpp"
#include "fuzzed_data.hpp"
#include "schema/bundle.hpp"
#include "synthesize/anthropic.hpp"
#include "synthesize/ollama.hpp"
#include "synthesize/openai.hpp"
#include "synthesize/synthesize.hpp"

using namespace ostrivel;

namespace {

// Status lines and headers an answer can have, by its first byte.
constexpr std::string_view kHeads[] = {
    "200 OK\r\nContent-Type: application/json",
    "200 OK\r\nContent-Type: application/json",
    "200 OK\r\nContent-Type: application/rss+xml",
    "200 OK\r\nContent-Encoding: gzip",
    "200 OK\r\nContent-Encoding: deflate",
    "404 Not Found",
    "403 Forbidden\r\nX-RateLimit-Remaining: 0\r\nX-RateLimit-Reset: 1700000000",
    "429 Too Many Requests\r\nRetry-After: 1",
    "500 Internal Server Error",
};

// Serves one connection at a time from its own thread, giving each complete request the next
// answer and then closing the connection. The thread holds `this` and its loop has no exit, so a
// Server has to live as long as the process.
class Server {
 public:
  Server() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays 0, so the kernel picks a free one and fuzzing processes running side by side
    // don't collide; getsockname below reads back which it was.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FUZZ_CHECK(::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
    FUZZ_CHECK(::listen(listen_, 16) == 0);
    socklen_t len = sizeof addr;
    FUZZ_CHECK(::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    // Started last, once the socket listens and the address is known.
    std::thread([this] { serve(); }).detach();
  }

  const std::string& url() const { return url_; }

  // Swaps in the answers for one input and rewinds to the first. The lock is needed because the
  // serving thread reads both fields.
  void answer(std::vector<std::string> answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
    next_ = 0;
  }

 private:
  void serve() {
    while (true) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (readRequest(fd)) {
        std::string answer;
        {
          std::lock_guard lock(mutex_);
          // The index wraps, so a client that asks more often than there are answers still gets
          // one: with two answers, the third request gets the first again.
          if (!answers_.empty()) answer = answers_[next_++ % answers_.size()];
        }
        // With nine heads, an answer starting with '0' (48) takes index 3, the gzip one. The cast
        // keeps bytes above 127 from giving a negative index. An empty answer gets the first head
        // and no body.
        const std::string_view head =
            answer.empty() ? kHeads[0]
                           : kHeads[static_cast<unsigned char>(answer[0]) % std::size(kHeads)];
        const std::string_view body = answer.empty() ? std::string_view() : std::string_view(answer).substr(1);
        std::string out = "HTTP/1.1 ";
        out += head;
        // The length is that of the bytes really sent, whatever the head claims about their
        // encoding. Closing after each answer makes the next request a new connection, which is
        // what moves the run forward.
        out += "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n";
        out += body;
        send(fd, out);
      }
      ::close(fd);
    }
  }

  // Reads the request head and its body, answering "Expect: 100-continue".
  static bool readRequest(int fd) {
    std::string got;
    char buf[16384];
    std::size_t headEnd;
    // A head may arrive in pieces, and the last read may already hold the start of the body.
    while ((headEnd = got.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      got.append(buf, static_cast<std::size_t>(n));
    }
    std::string head = got.substr(0, headEnd);
    // Header names are case-insensitive, so the searches below run on a lowercased copy.
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t length = 0;
    if (const auto at = head.find("content-length:"); at != std::string::npos) {
      // 15 is the length of "content-length:"; stoul skips the space after it.
      length = std::stoul(head.substr(at + 15));
    }
    if (head.find("expect: 100-continue") != std::string::npos) {
      // A client that sent this header may hold its body back until it is told to go on.
      send(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    // Body bytes that came with the head count: 120 bytes read with the head ending at 96 leave
    // 20. The rest is read and dropped, since closing with unread data could reset the connection
    // before the client has the answer.
    std::size_t have = got.size() - headEnd - 4;
    while (have < length) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      have += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Loops because a send may take only part of the bytes. MSG_NOSIGNAL turns a client that hung up
  // into an error return, where SIGPIPE would end the process.
  static void send(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  int listen_ = -1;
  std::string url_;
  std::mutex mutex_;
  std::vector<std::string> answers_;
  std::size_t next_ = 0;
};

// "a\n@@\nb" gives "a" and "b". Empty text gives one empty answer, so the result is never empty.
std::vector<std::string> splitAnswers(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t at = text.find("\n@@\n");
    out.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 4);
  }
  return out;
}

void enrich(const synthesize::Provider& provider) {
  auto bundle = fuzz::oneMemoryBundle();
  (void)synthesize::Enrich(bundle, provider, "", 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so one socket and one thread serve all inputs of the process.
  static Server server;
  fuzz::FuzzedData in(data, size);
  // The choice is the last byte modulo 8, so 13 picks case 5. Empty input gives 0.
  const int client = in.ConsumeIntegralInRange(0, 7);
  // Set before a client runs, or its first request would get an answer left from the previous
  // input.
  server.answer(splitAnswers(in.ConsumeRemainingBytesAsString()));
  const std::string& url = server.url();

  switch (client) {
    case 0: {
      auto c = bootstrap::NewGitHubClient("");
      // The server never looks at the request path, so the suffixes in the cases below don't
      // affect which answer comes back.
      c.BaseURL = url;
      (void)c.FromGitHub("someone");
      break;
    }
    case 1: {
      auto c = bootstrap::NewHNClient();
      c.BaseURL = url + "/api/v1";
      (void)c.FromHN("someone");
      break;
    }
    case 2: {
      auto c = bootstrap::NewDevToClient();
      c.BaseURL = url + "/api";
      (void)c.FromDevTo("someone");
      break;
    }
    case 3: {
      auto c = bootstrap::NewStackOverflowClient();
      c.BaseURL = url + "/2.3";
      (void)c.FromStackOverflow("12345");
      break;
    }
    case 4: {
      (void)bootstrap::NewRSSClient().FromRSS(url + "/feed.xml");
      break;
    }
    case 5: {
      auto p = synthesize::NewAnthropic("test-key");
      p.BaseURL = url;
      enrich(p);
      break;
    }
    case 6: {
      auto p = synthesize::NewOpenAI("test-key");
      p.BaseURL = url;
      enrich(p);
      break;
    }
    // Only 7 gets here, as the range ends there.
    default: {
      auto p = synthesize::NewOllama("");
      p.BaseURL = url;
      enrich(p);
      break;
    }
  }
  return 0;
}
