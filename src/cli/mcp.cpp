// The mcp command: the MCP server on the process's standard input and output
// until the input ends.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <optional>
#include <streambuf>

#include "base/fs.hpp"
#include "cli/commands.hpp"
#include "mcpserver/server.hpp"

namespace ostrivel::cli {

namespace {

// Standard input read with read(2) in large pieces. The stdio-backed buffer
// of std::cin reports a read error (a directory as standard input gives
// EISDIR) as the end of input; this one keeps the error and marks the stream
// bad, so the server ends with it instead of as if the client had hung up.
class StdinBuffer : public std::streambuf {
 public:
  explicit StdinBuffer(std::istream& owner) : owner_(owner) {}

  [[nodiscard]] std::optional<int> error() const { return error_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (error_) return traits_type::eof();
    while (true) {
      const ssize_t n = ::read(STDIN_FILENO, buf_, sizeof buf_);
      if (n > 0) {
        setg(buf_, buf_, buf_ + n);
        return traits_type::to_int_type(*gptr());
      }
      if (n == 0) return traits_type::eof();
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A descriptor left non-blocking by whoever started us: wait for input.
        pollfd p{STDIN_FILENO, POLLIN, 0};
        (void)::poll(&p, 1, -1);
        continue;
      }
      error_ = errno;
      owner_.setstate(std::ios_base::badbit);
      return traits_type::eof();
    }
  }

 private:
  std::istream& owner_;
  std::optional<int> error_;
  char buf_[1 << 16];
};

}  // namespace

int cmdMCP(const std::vector<std::string>& /*args*/, Io& io) {
  if (&io.in != &std::cin) {
    if (auto st = mcpserver::Serve(io.in, io.out, io.err); !st) {
      io.err << "mcp: " << st.error().message << "\n";
      return 1;
    }
    return 0;
  }
  std::istream in(nullptr);
  StdinBuffer buffer(in);
  in.rdbuf(&buffer);
  if (auto st = mcpserver::Serve(in, io.out, io.err); !st) {
    const std::string message =
        buffer.error() ? "read request: " + base::errnoText(*buffer.error()) : st.error().message;
    io.err << "mcp: " << message << "\n";
    return 1;
  }
  return 0;
}

}  // namespace ostrivel::cli
