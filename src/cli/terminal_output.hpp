#pragma once

// The standard streams as every command writes them. Bundles, harness files,
// model replies and transfer directories come from elsewhere, and any text of
// theirs a command prints may hold control characters a terminal would obey
// (a window title, a clipboard write, a cleared screen, a cursor move that
// hides the line above). Every byte printed therefore passes through one
// filter, `base::appendTerminalSafe`, whatever the command and whatever the
// text.

#include <ostream>
#include <streambuf>
#include <string>

namespace ostrivel::cli {

// A stream buffer that hands what is written to `target` made terminal-safe.
// Written text is held until a flush, or until it grows past a buffer's worth,
// and a UTF-8 character cut at the end of what was written waits for its
// remaining bytes. `target` must outlive it.
class TerminalSafeBuffer : public std::streambuf {
 public:
  explicit TerminalSafeBuffer(std::streambuf* target) : target_(target) {}
  TerminalSafeBuffer(const TerminalSafeBuffer&) = delete;
  TerminalSafeBuffer& operator=(const TerminalSafeBuffer&) = delete;
  ~TerminalSafeBuffer() override { finish(); }

  // Hands on everything held, a cut character at the end included as it
  // stands, and flushes `target`.
  void finish();

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Hands on what is held (all of it when `final`); false when `target`
  // took less than it was given.
  bool drain(bool final);

  std::streambuf* target_;
  std::string held_;
  std::string escaped_;
};

}  // namespace ostrivel::cli
