/*
 * Collects written text in held_ and passes it on filtered: drain runs it through
 * base::appendTerminalSafe into escaped_ and hands that to the target. A full buffer triggers
 * drain alone, while sync and finish also flush the target.
 */
#include "cli/terminal_output.hpp"

#include "base/strings.hpp"

namespace ostrivel::cli {
namespace {

// What is held before it is handed on without a flush.
constexpr std::size_t kHeldBytes = std::size_t{64} << 10;

}  // namespace

void TerminalSafeBuffer::finish() {
  (void)drain(true);
  target_->pubsync();
}

TerminalSafeBuffer::int_type TerminalSafeBuffer::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  held_.push_back(traits_type::to_char_type(ch));
  if (held_.size() >= kHeldBytes && !drain(false)) return traits_type::eof();
  return ch;
}

std::streamsize TerminalSafeBuffer::xsputn(const char* s, std::streamsize n) {
  held_.append(s, static_cast<std::size_t>(n));
  if (held_.size() >= kHeldBytes && !drain(false)) return 0;
  return n;
}

int TerminalSafeBuffer::sync() {
  if (!drain(false)) return -1;
  return target_->pubsync();
}

bool TerminalSafeBuffer::drain(bool final) {
  if (held_.empty()) return true;
  escaped_.clear();
  const std::size_t cut = base::appendTerminalSafe(escaped_, held_, final);
  // cut counts the trailing bytes the filter left for later: with 10 bytes held and a cut of 2,
  // the first 8 go and the last 2 stay.
  held_.erase(0, held_.size() - cut);
  const auto size = static_cast<std::streamsize>(escaped_.size());
  return target_->sputn(escaped_.data(), size) == size;
}

}  // namespace ostrivel::cli
