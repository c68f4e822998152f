/*
 * A background thread takes one request from each connection, logs it, picks the reply for its
 * path and sends it. The test's thread sets replies and reads the log through two containers under
 * one mutex, so routes may change while the server runs. A request is logged before its answer
 * goes out, so a client that holds a reply can already find its request in the log. Stopping has
 * to reach that thread both in its poll and in a delayed reply, hence a pipe beside the condition
 * variable.
 */
#pragma once

// A local HTTP/1.1 server on 127.0.0.1 for clients that POST: like
// HttpFixtureServer it answers each route with a canned reply (status,
// headers, body, delay), and it also reads and records each request's body
// (by its Content-Length), so a test can check the JSON a client sent.
// Replies for one route may be queued: each request takes the next one and
// the last stays. Started by the constructor, stopped by the destructor; one
// connection at a time, every answer closes its connection.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.hpp"

namespace ostrivel::testing {

struct LoggedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // An absent header and an empty one both give ""; `has` tells them apart.
  [[nodiscard]] std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
  [[nodiscard]] bool has(const std::string& lowerName) const { return headers.contains(lowerName); }
};

class BodyRecordingServer {
 public:
  BodyRecordingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one; getsockname reads it back below.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 16) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2 failed";
    // Started last, because serve() uses the listening socket and the pipe at once.
    thread_ = std::thread([this] { serve(); });
  }

  ~BodyRecordingServer() {
    {
      // Setting the flag under the mutex keeps handle() from missing the wakeup between testing
      // the flag and going to sleep.
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    (void)!::write(wake_[1], "x", 1);
    // The descriptors are closed only after the join, since the thread still polls them until
    // then.
    thread_.join();
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  // The thread holds `this`, so the object must stay where it was built.
  BodyRecordingServer(const BodyRecordingServer&) = delete;
  BodyRecordingServer& operator=(const BodyRecordingServer&) = delete;

  // Replaces the route's replies with `reply`.
  void route(const std::string& path, HttpReply reply) {
    std::lock_guard lock(mu_);
    routes_[path] = {std::move(reply)};
  }
  // Adds a reply after those queued for the route.
  void queue(const std::string& path, HttpReply reply) {
    std::lock_guard lock(mu_);
    routes_[path].push_back(std::move(reply));
  }

  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  [[nodiscard]] std::vector<LoggedRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve() {
    while (true) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // Tested before the listener, so stopping wins over a waiting connection.
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      handle(conn);
      ::close(conn);
    }
  }

  // Appends up to 8192 bytes; false after five seconds of silence, a hangup or an error. The limit
  // applies to each call, not to the whole request.
  static bool readMore(int conn, std::string& data) {
    char buf[8192];
    pollfd p{conn, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  void handle(int conn) {
    std::string data;
    std::size_t headerEnd;
    // The head may come in pieces. A client that leaves before the empty line is neither logged
    // nor answered.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
      if (!readMore(conn, data)) return;
    }
    LoggedRequest req;
    detail::parseRequestHead(data.substr(0, headerEnd), req.method, req.target, req.headers);
    const std::size_t length =
        req.has("content-length") ? std::stoul(req.header("content-length")) : 0;
    // Body bytes may have come with the head: with a Content-Length of 10 and 4 bytes already
    // here, the loop reads until it has the other 6.
    std::string body = data.substr(headerEnd + 4);
    while (body.size() < length) {
      // A body cut short is still logged, as far as it came, and answered.
      if (!readMore(conn, body)) break;
    }
    req.body = body.substr(0, length);

    HttpReply reply;
    reply.status = 404;
    reply.body = "no route";
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
      // "/v1/x?a=1" is looked up as "/v1/x", while the log keeps the query.
      auto it = routes_.find(req.target.substr(0, req.target.find('?')));
      if (it != routes_.end() && !it->second.empty()) {
        reply = it->second.front();
        // With A and B queued, the first request copies A and drops it; B is then alone and stays.
        if (it->second.size() > 1) it->second.pop_front();
      }
    }
    if (reply.delay.count() > 0) {
      std::unique_lock lock(mu_);
      // Waiting releases the mutex, so the test can still use the server; on a stop the connection
      // closes unanswered.
      if (cv_.wait_for(lock, reply.delay, [this] { return stopping_; })) return;
    }
    std::string reason = reply.reason;
    if (reason.empty()) {
      static const std::map<int, std::string> kReasons = {{200, "OK"},
                                                          {301, "Moved Permanently"},
                                                          {302, "Found"},
                                                          {400, "Bad Request"},
                                                          {401, "Unauthorized"},
                                                          {404, "Not Found"},
                                                          {429, "Too Many Requests"},
                                                          {500, "Internal Server Error"},
                                                          {529, "Overloaded"}};
      auto it = kReasons.find(reply.status);
      reason = it == kReasons.end() ? "Whatever" : it->second;
    }
    // Of the reply's fields, only status, reason, headers, body and delay count here.
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason + "\r\n";
    for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += reply.body;
    detail::sendAll(conn, out);
  }

  int fd_ = -1;
  // Set before the thread starts and not changed afterwards, so url() takes no lock.
  std::uint16_t port_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  // Keyed by path without query; guarded by `mu_`, as are `stopping_` and `requests_`.
  std::map<std::string, std::deque<HttpReply>> routes_;
  std::vector<LoggedRequest> requests_;
};

}  // namespace ostrivel::testing
