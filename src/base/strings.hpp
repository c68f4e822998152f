#pragma once

// Text helpers with the semantics the program's formats rely on: UTF-8 decoding
// that maps each invalid byte to U+FFFD, Unicode white space, simple lower-case
// mapping and Go-style quoting.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivel::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// The UTF-8 byte-order mark.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Decodes the code point starting at `s[pos]`. An invalid or truncated
// sequence (overlong forms and surrogates included) yields U+FFFD with length 1.
struct Rune {
  char32_t cp;
  std::size_t len;  // bytes consumed, at least 1
  bool valid;
};
[[nodiscard]] Rune decodeRune(std::string_view s, std::size_t pos);

// The first `n` code points of `s` as `decodeRune` counts them (an invalid
// byte is one), all of `s` when it has fewer.
[[nodiscard]] std::string_view firstRunes(std::string_view s, std::size_t n);

// Appends the UTF-8 form of `cp` (U+FFFD for a surrogate or a value past U+10FFFF).
void appendUtf8(std::string& out, char32_t cp);

[[nodiscard]] bool isValidUtf8(std::string_view s);

// Unicode White_Space (what Go's unicode.IsSpace accepts).
[[nodiscard]] bool isUnicodeSpace(char32_t cp);

// Trims Unicode white space from both ends.
[[nodiscard]] std::string_view trimSpace(std::string_view s);

// Trims the given ASCII bytes from both ends.
[[nodiscard]] std::string_view trimChars(std::string_view s, std::string_view chars);

// Splits at every "\n"; an empty text gives one empty piece, like Go's strings.Split.
[[nodiscard]] std::vector<std::string_view> splitNewline(std::string_view s);

// The pieces `splitNewline` gives, one at a time for a range-for, without a
// list of them (a list of a large file's lines is a sixth of its size again).
class Lines {
 public:
  class iterator {
   public:
    iterator(std::string_view s, bool done) : s_(s), done_(done) {
      if (!done_) load(0);
    }
    std::string_view operator*() const { return line_; }
    iterator& operator++() {
      if (next_ > s_.size()) {
        done_ = true;
      } else {
        load(next_);
      }
      return *this;
    }
    bool operator!=(const iterator& other) const { return done_ != other.done_; }

   private:
    void load(std::size_t at) {
      const std::size_t nl = s_.find('\n', at);
      line_ = s_.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
      next_ = nl == std::string_view::npos ? s_.size() + 1 : nl + 1;
    }
    std::string_view s_;
    std::string_view line_;
    std::size_t next_ = 0;
    bool done_;
  };

  explicit Lines(std::string_view s) : s_(s) {}
  [[nodiscard]] iterator begin() const { return iterator(s_, false); }
  [[nodiscard]] iterator end() const { return iterator(s_, true); }

 private:
  std::string_view s_;
};

// Lower-cases code point by code point with the simple Unicode mapping (one
// character to one character). Invalid bytes are kept as they are.
[[nodiscard]] std::string toLowerSimple(std::string_view s);
[[nodiscard]] char32_t toLowerRune(char32_t cp);

// ASCII-only lower-casing.
[[nodiscard]] std::string toLowerAscii(std::string_view s);

// Case-insensitive comparison under simple Unicode case folding.
[[nodiscard]] bool equalFold(std::string_view a, std::string_view b);

// The value of the hex digit `c` (either case), or -1.
[[nodiscard]] int hexDigitValue(char c);

// The character of the one-letter control escapes that JSON and TOML share
// (\b \f \n \r \t), given the letter after the backslash; nullopt for any
// other letter.
[[nodiscard]] std::optional<char> controlEscape(char letter);

// The value of the `n` (at most 8) hex digits at `s[pos]`, or nullopt when
// fewer than `n` bytes are left or one of them is not a hex digit.
[[nodiscard]] std::optional<char32_t> hexValueAt(std::string_view s, std::size_t pos,
                                                 std::size_t n);

// Go's strconv.Quote: double quotes, backslash escapes for quotes, backslashes
// and non-printable characters (\xNN for invalid bytes).
[[nodiscard]] std::string quote(std::string_view s);

// Whether `cp` is a control character: C0 (U+0000 to U+001F), DEL or C1
// (U+0080 to U+009F). Tab and line feed count too.
[[nodiscard]] constexpr bool isControlChar(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Whether `s` holds a control character (`isControlChar`) as a valid UTF-8
// character; an invalid byte is none.
[[nodiscard]] bool hasControlChar(std::string_view s);

// Appends `text` to `out` so that a terminal shows it and obeys none of it:
// each control character but tab and line feed becomes the escape \u00XX
// (C0, DEL and C1, so no escape sequence, window title, clipboard write or
// cursor move gets through), and a byte 0x80 to 0x9F that is no part of a
// UTF-8 character, which a terminal in an 8-bit mode reads as a C1 control,
// becomes \xNN. Everything else is copied as it stands. The escapes are
// JSON's own, so JSON text, which holds no raw C0 control, keeps its meaning.
// Unless `final`, a UTF-8 character cut at the end of `text` is left out and
// its length returned, for the caller to put ahead of the text that follows;
// with `final` it is copied and 0 returned.
std::size_t appendTerminalSafe(std::string& out, std::string_view text, bool final);

[[nodiscard]] inline bool hasPrefix(std::string_view s, std::string_view p) {
  return s.starts_with(p);
}
[[nodiscard]] inline bool hasSuffix(std::string_view s, std::string_view p) {
  return s.ends_with(p);
}

// `s` without the leading `prefix`, or `s` itself when it does not begin
// with it (Go's strings.TrimPrefix).
[[nodiscard]] inline std::string_view trimPrefix(std::string_view s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}
// `s` without the trailing `suffix`, or `s` itself when it does not end with
// it (Go's strings.TrimSuffix).
[[nodiscard]] inline std::string_view trimSuffix(std::string_view s, std::string_view suffix) {
  if (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return s;
}

// The longest prefix of `s` of at most `maxBytes` bytes that ends on a whole
// UTF-8 character.
[[nodiscard]] std::string_view cutUtf8(std::string_view s, std::size_t maxBytes);

// `text`, which the caller gives up, cut down in place to `part`, a view into
// it (a trimmed body, the text after a heading), so that a large file's text
// is never held twice. When what is kept is less than half of the buffer, it
// moves to a buffer of its own size. An empty `part` gives "".
[[nodiscard]] std::string keepPart(std::string&& text, std::string_view part);

// Removes from `text`, in place, every occurrence of `what` (not empty),
// searched left to right; what a removal joins is not searched again.
void eraseAll(std::string& text, std::string_view what);

}  // namespace ostrivel::base
