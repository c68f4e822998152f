#pragma once

// A local HTTP/1.1 server for tests of the network clients: it listens on
// 127.0.0.1 (and on further loopback addresses when asked, such as 127.0.0.2
// for cross-host redirects) on ports the kernel picks, answers each request
// with the canned reply of its route, and records every request so a test
// can check the path, the query escaping and the headers that were sent.
// Started by the constructor, stopped by the destructor; one connection is
// served at a time and every answer closes its connection.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ostrivel::testing {

struct HttpReply {
  int status = 200;
  std::string reason = "";  // empty: a standard phrase for common codes
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool gzip = false;                   // send the body gzip-encoded
  std::chrono::milliseconds delay{0};  // wait this long before answering
  bool truncate = false;               // announce the whole length, send half, close
  // With `truncate`: after the half, wait this long before closing (until the
  // client hangs up or the server stops, if sooner), so that the client's
  // time limit ends the body.
  std::chrono::milliseconds stallAfterHalf{0};
  // Announce no length and repeat `body` for good: until the client hangs up,
  // the server stops or `endlessCap` bytes went out.
  bool endless = false;
  std::size_t endlessCap = std::size_t{256} << 20;
};

inline HttpReply jsonReply(std::string body, int status = 200) {
  HttpReply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

// A reply of `status` alone: no headers but the server's own, no body.
inline HttpReply statusReply(int status) {
  HttpReply r;
  r.status = status;
  return r;
}

inline HttpReply redirectReply(std::string location, int status = 302) {
  HttpReply r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

struct RecordedRequest {
  std::string address;  // the listening address it came to ("127.0.0.2")
  std::string method;
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names in lower case

  [[nodiscard]] std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
  [[nodiscard]] bool has(const std::string& lowerName) const { return headers.contains(lowerName); }
};

namespace detail {

inline std::uint32_t crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : data) {
    crc ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A gzip member holding `data` in stored (uncompressed) deflate blocks:
// valid gzip that any decoder reads, without needing zlib here.
inline std::string gzipStored(const std::string& data) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min<std::size_t>(65535, data.size() - pos);
    const bool last = pos + n == data.size();
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>((n >> 8) & 0xFF);
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out.append(data, pos, n);
    pos += n;
  } while (pos < data.size());
  const auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put32(crc32(data));
  put32(static_cast<std::uint32_t>(data.size()));
  return out;
}

// The CRC-32 register `reg` after `n` zero bytes, in O(log n): the step over
// one zero bit is a linear map, squared to the step over 2, 4, 8, ... bits.
inline std::uint32_t crc32Zeros(std::uint32_t reg, std::size_t n) {
  using Matrix = std::array<std::uint32_t, 32>;
  const auto times = [](const Matrix& m, std::uint32_t v) {
    std::uint32_t sum = 0;
    for (int i = 0; v != 0; ++i, v >>= 1) {
      if ((v & 1u) != 0) sum ^= m[static_cast<std::size_t>(i)];
    }
    return sum;
  };
  const auto square = [&](const Matrix& m) {
    Matrix out{};
    for (std::size_t i = 0; i < 32; ++i) out[i] = times(m, m[i]);
    return out;
  };
  Matrix step{};  // one zero bit
  step[0] = 0xEDB88320u;
  for (std::size_t i = 1; i < 32; ++i) step[i] = 1u << (i - 1);
  step = square(square(square(step)));  // one zero byte
  for (; n != 0; n >>= 1, step = square(step)) {
    if ((n & 1u) != 0) reg = times(step, reg);
  }
  return reg;
}

// A gzip member of `n` zero bytes that is small on the wire: one deflate
// block of fixed Huffman codes, a literal 0 and then back-references of 258
// bytes at distance 1 (13 bits each), so 64 MiB take about 420 KB.
inline std::string gzipZeros(std::size_t n) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  std::uint32_t bits = 0;
  int count = 0;
  const auto put = [&](std::uint32_t value, int width) {  // least significant bit first
    bits |= value << count;
    count += width;
    while (count >= 8) {
      out += static_cast<char>(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
  };
  // Huffman codes go most significant bit first.
  const auto code = [&](std::uint32_t value, int width) {
    std::uint32_t reversed = 0;
    for (int i = 0; i < width; ++i) reversed |= ((value >> i) & 1u) << (width - 1 - i);
    put(reversed, width);
  };
  put(1, 1);  // the last block
  put(1, 2);  // fixed codes
  std::size_t left = n;
  if (left > 0) {
    code(0x30, 8);  // literal 0
    --left;
  }
  for (; left >= 258; left -= 258) {
    code(0xC5, 8);  // length 258
    code(0, 5);     // distance 1
  }
  for (; left > 0; --left) code(0x30, 8);
  code(0, 7);  // end of block
  if (count > 0) put(0, 8 - count);
  const std::uint32_t crc = ~crc32Zeros(0xFFFFFFFFu, n);
  for (const std::uint32_t v : {crc, static_cast<std::uint32_t>(n)}) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  return out;
}

inline void sendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The request line and header fields of a request's head (up to the empty
// line): header names lower-cased, blanks before a value dropped.
inline void parseRequestHead(const std::string& head, std::string& method, std::string& target,
                             std::map<std::string, std::string>& headers) {
  std::size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const auto sp1 = requestLine.find(' ');
  const auto sp2 = requestLine.find(' ', sp1 + 1);
  method = requestLine.substr(0, sp1);
  target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  while (lineEnd != std::string::npos && lineEnd < head.size()) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line =
        head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    headers[lower(line.substr(0, colon))] = value;
  }
}

}  // namespace detail

// An answer whose gzip body is small on the wire and `decodedBytes` of zeros
// once decoded: a client must stop reading it at its own limit.
inline HttpReply gzipBombReply(std::size_t decodedBytes, std::string contentType) {
  HttpReply r;
  r.headers = {{"Content-Type", std::move(contentType)}, {"Content-Encoding", "gzip"}};
  r.body = detail::gzipZeros(decodedBytes);
  return r;
}

class HttpFixtureServer {
 public:
  explicit HttpFixtureServer(std::vector<std::string> addresses = {"127.0.0.1"}) {
    for (const auto& addr : addresses) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = 0;
      ::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
      const int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
        ADD_FAILURE() << "cannot listen on " << addr;
        ::close(fd);
        continue;
      }
      socklen_t len = sizeof sa;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
      listeners_.push_back(Listener{fd, addr, ntohs(sa.sin_port)});
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2 failed";
    thread_ = std::thread([this] { serve(); });
  }

  ~HttpFixtureServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    for (const auto& l : listeners_) ::close(l.fd);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  HttpFixtureServer(const HttpFixtureServer&) = delete;
  HttpFixtureServer& operator=(const HttpFixtureServer&) = delete;

  // `target` is matched against the request target as sent (path and query)
  // first, then against its path alone. Unrouted requests get 404.
  void route(const std::string& target, HttpReply reply) {
    std::lock_guard lock(mu_);
    routes_[target] = std::move(reply);
  }

  // "http://127.0.0.1:<port>" for the first address, or the `i`th.
  [[nodiscard]] std::string url(std::size_t i = 0) const {
    return "http://" + listeners_.at(i).address + ":" + std::to_string(listeners_.at(i).port);
  }

  [[nodiscard]] std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // The body bytes sent by endless replies so far.
  [[nodiscard]] std::size_t endlessBytesSent() const { return endlessSent_.load(); }

  // Every header value of every recorded request, joined, for "no secret
  // anywhere" checks.
  [[nodiscard]] std::string allHeaderText() const {
    std::string out;
    for (const auto& r : requests()) {
      out += r.target + "\n";
      for (const auto& [k, v] : r.headers) out += k + ": " + v + "\n";
    }
    return out;
  }

 private:
  struct Listener {
    int fd;
    std::string address;
    std::uint16_t port;
  };

  void serve() {
    while (true) {
      std::vector<pollfd> fds;
      for (const auto& l : listeners_) fds.push_back(pollfd{l.fd, POLLIN, 0});
      fds.push_back(pollfd{wake_[0], POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds.back().revents != 0) return;
      for (std::size_t i = 0; i < listeners_.size(); ++i) {
        if (fds[i].revents == 0) continue;
        const int conn = ::accept4(listeners_[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        handle(conn, listeners_[i].address);
        ::close(conn);
      }
    }
  }

  void handle(int conn, const std::string& address) {
    std::string data;
    char buf[8192];
    std::size_t headerEnd = std::string::npos;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
      pollfd p{conn, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
    }
    RecordedRequest req;
    req.address = address;
    detail::parseRequestHead(data.substr(0, headerEnd), req.method, req.target, req.headers);

    HttpReply reply;
    reply.status = 404;
    reply.body = "no route";
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
      auto it = routes_.find(req.target);
      if (it == routes_.end()) it = routes_.find(req.target.substr(0, req.target.find('?')));
      if (it != routes_.end()) reply = it->second;
    }
    if (reply.delay.count() > 0) {
      std::unique_lock lock(mu_);
      if (cv_.wait_for(lock, reply.delay, [this] { return stopping_; })) return;
    }
    std::string body = reply.gzip ? detail::gzipStored(reply.body) : reply.body;
    std::string reason = reply.reason;
    if (reason.empty()) {
      static const std::map<int, std::string> kReasons = {{200, "OK"},
                                                          {301, "Moved Permanently"},
                                                          {302, "Found"},
                                                          {303, "See Other"},
                                                          {307, "Temporary Redirect"},
                                                          {308, "Permanent Redirect"},
                                                          {400, "Bad Request"},
                                                          {403, "Forbidden"},
                                                          {404, "Not Found"},
                                                          {429, "Too Many Requests"},
                                                          {500, "Internal Server Error"},
                                                          {503, "Service Unavailable"}};
      auto it = kReasons.find(reply.status);
      reason = it == kReasons.end() ? "Whatever" : it->second;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason + "\r\n";
    for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    if (reply.gzip) out += "Content-Encoding: gzip\r\n";
    if (!reply.endless) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (reply.endless) {
      detail::sendAll(conn, out);
      sendEndless(conn, body, reply.endlessCap);
      return;
    }
    if (reply.truncate) body.resize(body.size() / 2);
    if (req.method != "HEAD") out += body;
    detail::sendAll(conn, out);
    if (reply.truncate && reply.stallAfterHalf.count() > 0) stall(conn, reply.stallAfterHalf);
  }

  // Waits `limit`, or until the client hangs up or the server stops.
  void stall(int conn, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    char buf[512];
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(mu_);
        if (stopping_) return;
      }
      pollfd p{conn, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::recv(conn, buf, sizeof buf, 0) <= 0) return;
    }
  }

  void sendEndless(int conn, const std::string& piece, std::size_t cap) {
    std::string block;
    while (block.size() < (std::size_t{64} << 10))
      block += piece.empty() ? std::string("x") : piece;
    for (std::size_t sent = 0; sent < cap;) {
      {
        std::lock_guard lock(mu_);
        if (stopping_) return;
      }
      // A client that stops reading without hanging up must not keep the
      // server from stopping.
      pollfd p{conn, POLLOUT, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      if ((p.revents & (POLLERR | POLLHUP)) != 0) return;
      const ssize_t n = ::send(conn, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
      endlessSent_ += static_cast<std::size_t>(n);
    }
  }

  std::vector<Listener> listeners_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, HttpReply> routes_;
  std::vector<RecordedRequest> requests_;
  std::atomic<std::size_t> endlessSent_{0};
};

}  // namespace ostrivel::testing
