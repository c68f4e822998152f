#include "base/json.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/fs.hpp"
#include "base/strings.hpp"
#include "base/text_sink.hpp"

namespace ostrivel::base {

namespace {

// Bytes that a JSON string carries as they are without a closer look: ASCII
// other than control characters, quotes, backslashes, "<", ">" and "&".
constexpr std::array<bool, 256> kPlainAscii = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = false;
  return t;
}();

constexpr char kHexDigits[] = "0123456789abcdef";

// The end of the run of `kPlainAscii` bytes that starts at `i`, at most `end`.
std::size_t plainRunEnd(const unsigned char* p, std::size_t i, std::size_t end) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: a signed compare with 0x20 catches the control
  // characters and every byte from 0x80 on.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i less = _mm_set1_epi8('<');
  const __m128i greater = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  while (i + 16 <= end) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi8(x, space), _mm_cmpeq_epi8(x, quote)),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, backslash), _mm_cmpeq_epi8(x, less)),
                     _mm_or_si128(_mm_cmpeq_epi8(x, greater), _mm_cmpeq_epi8(x, amp))));
    if (const int mask = _mm_movemask_epi8(special); mask != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
    i += 16;
  }
#endif
  while (i < end && kPlainAscii[p[i]]) ++i;
  return i;
}

// Bytes of the UTF-8 sequence that `lead` starts, as far as the lead byte
// tells (1 for a byte that can start none).
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// Appends the escaped form of `s` (no quotes), adding the line feeds it holds
// to `lineFeeds`. Unless `final`, stops before a sequence that the end of `s`
// cuts short and returns where it starts, so that the next piece can complete
// it; otherwise returns `s.size()`.
std::size_t escapeInto(std::string& out, std::string_view s, bool final,
                       std::int64_t& lineFeeds) {
  // At most six bytes out for one in. The room for that is taken a block at a
  // time, so a long text never needs six times its size at once.
  constexpr std::size_t kBlock = 64 * 1024;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  bool cut = false;
  while (i < n && !cut) {
    const std::size_t blockEnd = std::min(n, i + kBlock);
    const std::size_t base = out.size();
    // A character begun before the block's end may run three bytes past it.
    out.resize_and_overwrite(base + (blockEnd - i + 3) * 6, [&](char* buf, std::size_t) {
      char* o = buf + base;
      const auto put2 = [&](char a, char b) {
        o[0] = a;
        o[1] = b;
        o += 2;
      };
      const auto put6 = [&](const char* six) {
        std::memcpy(o, six, 6);
        o += 6;
      };
      while (i < blockEnd) {
        const std::size_t run = i;
        i = plainRunEnd(p, i, blockEnd);
        std::memcpy(o, p + run, i - run);
        o += i - run;
        if (i >= blockEnd) break;
        const unsigned char c = p[i];
        if (c < 0x80) {
          switch (c) {
            case '"':
              put2('\\', '"');
              break;
            case '\\':
              put2('\\', '\\');
              break;
            case '\n':
              put2('\\', 'n');
              ++lineFeeds;
              break;
            case '\r':
              put2('\\', 'r');
              break;
            case '\t':
              put2('\\', 't');
              break;
            case '\b':
              put2('\\', 'b');
              break;
            case '\f':
              put2('\\', 'f');
              break;
            default: {  // other control characters, "<", ">" and "&"
              const char six[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
              put6(six);
            }
          }
          ++i;
          continue;
        }
        if (!final && n - i < sequenceLength(c)) {
          cut = true;
          break;
        }
        const Rune r = decodeRune(s, i);
        if (!r.valid) {
          put6("\\ufffd");
          ++i;
        } else if (r.cp == 0x2028 || r.cp == 0x2029) {
          put6(r.cp == 0x2028 ? "\\u2028" : "\\u2029");
          i += r.len;
        } else {
          std::memcpy(o, p + i, r.len);
          o += r.len;
          i += r.len;
        }
      }
      return static_cast<std::size_t>(o - buf);
    });
  }
  return cut ? i : n;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::int64_t lineFeeds = 0;
  escapeInto(out, s, true, lineFeeds);
  out.push_back('"');
}

JsonStringStream::JsonStringStream(std::string& out) : out_(out) { out_.push_back('"'); }

void JsonStringStream::append(std::string_view piece) {
  if (piece.empty()) return;
  if (heldLen_ > 0) {
    // The held bytes start a sequence; four more bytes always settle it (and
    // any held byte after it that turns out to start one of its own).
    char joint[sizeof held_ + 4];
    std::copy_n(held_, heldLen_, joint);
    const std::size_t take = std::min<std::size_t>(4, piece.size());
    std::copy_n(piece.data(), take, joint + heldLen_);
    const std::size_t jointLen = heldLen_ + take;
    const std::size_t done =
        escapeInto(out_, std::string_view(joint, jointLen), false, lineFeeds_);
    if (done < heldLen_) {
      assert(take == piece.size());
      heldLen_ = jointLen - done;
      std::copy_n(joint + done, heldLen_, held_);
      return;
    }
    piece.remove_prefix(done - heldLen_);
    heldLen_ = 0;
  }
  const std::size_t done = escapeInto(out_, piece, false, lineFeeds_);
  heldLen_ = piece.size() - done;
  assert(heldLen_ < sizeof held_);
  std::copy_n(piece.data() + done, heldLen_, held_);
}

void JsonStringStream::finish() {
  escapeInto(out_, std::string_view(held_, heldLen_), true, lineFeeds_);
  heldLen_ = 0;
  out_.push_back('"');
}

Status appendJsonNumber(std::string& out, double x) {
  if (std::isnan(x)) return fail("unsupported value: NaN");
  if (std::isinf(x)) return fail(x > 0 ? "unsupported value: +Inf" : "unsupported value: -Inf");
  if (x == 0) {  // -0 included
    out.push_back('0');
    return {};
  }
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)dd.
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  assert(res.ec == std::errc());
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t pos = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    pos = 1;
  }
  const std::size_t ePos = sci.find('e');
  char digits[24];
  int k = 0;
  for (std::size_t i = pos; i < ePos; ++i) {
    if (sci[i] != '.') digits[k++] = sci[i];
  }
  int exp10 = 0;
  std::from_chars(sci.data() + ePos + (sci[ePos + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                  exp10);
  // The value is 0.d1d2...dk times 10^n.
  const int n = exp10 + 1;
  if (k <= n && n <= 21) {
    out.append(digits, static_cast<std::size_t>(k));
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(digits + n, static_cast<std::size_t>(k - n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(digits, static_cast<std::size_t>(k));
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(k - 1));
    }
    out.push_back('e');
    out.push_back(n - 1 < 0 ? '-' : '+');
    out += std::to_string(std::abs(n - 1));
  }
  return {};
}

void JsonWriter::newline(std::size_t depth) {
  out_.push_back('\n');
  out_.append(2 * depth, ' ');
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  assert(!level.object && "object members need a key");
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  if (indent_) newline(levels_.size());
}

void JsonWriter::key(std::string_view name) {
  assert(!levels_.empty() && levels_.back().object && !afterKey_);
  Level& level = levels_.back();
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  if (indent_) newline(levels_.size());
  appendJsonString(out_, name);
  out_ += indent_ ? ": " : ":";
  afterKey_ = true;
}

void JsonWriter::open(char bracket) {
  beforeValue();
  out_.push_back(bracket);
  levels_.push_back({bracket == '{', true});
}

void JsonWriter::close(char bracket) {
  assert(!levels_.empty() && levels_.back().object == (bracket == '}') && !afterKey_);
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty && indent_) newline(levels_.size());
  out_.push_back(bracket);
}

JsonWriter::JsonWriter(TextSink& sink, bool indent)
    : out_(sink.buffer()), sink_(&sink), indent_(indent) {}

void JsonWriter::string(std::string_view s) {
  // Pieces of a size that a sink's buffer takes without growing much.
  constexpr std::size_t kPiece = 256 * 1024;
  beforeValue();
  if (sink_ == nullptr || s.size() <= kPiece) {
    appendJsonString(out_, s);
    return;
  }
  JsonStringStream stream(out_);
  for (std::size_t at = 0; at < s.size(); at += kPiece) {
    stream.append(s.substr(at, kPiece));
    // A failed delivery stays with the sink, which drops what follows.
    static_cast<void>(sink_->flushIfFull());
  }
  stream.finish();
}

JsonStringStream JsonWriter::stringStream() {
  beforeValue();
  return JsonStringStream(out_);
}

void JsonWriter::boolean(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
}

void JsonWriter::null() {
  beforeValue();
  out_ += "null";
}

void JsonWriter::integer(std::int64_t n) {
  beforeValue();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, res.ptr);
}

Status JsonWriter::number(double x) {
  if (!std::isfinite(x)) return appendJsonNumber(out_, x);
  beforeValue();
  return appendJsonNumber(out_, x);
}

void JsonWriter::raw(std::string_view json) {
  beforeValue();
  out_ += json;
}

Status encodeJsonValue(JsonWriter& w, const nlohmann::json& value) {
  using json = nlohmann::json;
  // Iterative, so values nested as deep as the reader allows cannot exhaust
  // the stack.
  struct Frame {
    const json* container;
    json::const_iterator next;
  };
  std::vector<Frame> stack;
  const bool bounded = w.indented();
  const auto visit = [&](const json& v) -> Status {
    if (bounded && v.is_structured() && stack.size() >= kMaxIndentedJsonDepth) {
      return fail(fmt::format("value nested deeper than {} levels", kMaxIndentedJsonDepth));
    }
    switch (v.type()) {
      case json::value_t::object:
        w.beginObject();
        stack.push_back({&v, v.cbegin()});
        return {};
      case json::value_t::array:
        w.beginArray();
        stack.push_back({&v, v.cbegin()});
        return {};
      case json::value_t::string:
        w.string(v.get_ref<const std::string&>());
        return {};
      case json::value_t::boolean:
        w.boolean(v.get<bool>());
        return {};
      case json::value_t::null:
        w.null();
        return {};
      case json::value_t::number_integer:
      case json::value_t::number_unsigned:
      case json::value_t::number_float:
        return w.number(v.get<double>());
      case json::value_t::binary:
      case json::value_t::discarded:
        break;
    }
    return fail("unsupported value: binary");
  };
  TRY(visit(value));
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.container->cend()) {
      if (top.container->is_object()) {
        w.endObject();
      } else {
        w.endArray();
      }
      stack.pop_back();
      continue;
    }
    // `top` may dangle once `visit` pushes, so advance it first.
    const auto it = top.next++;
    if (top.container->is_object()) w.key(it.key());
    TRY(visit(*it));
  }
  return {};
}

std::size_t jsonDepth(const nlohmann::json& value) {
  using json = nlohmann::json;
  struct Frame {
    const json* container;
    json::const_iterator next;
  };
  if (!value.is_structured()) return 0;
  std::vector<Frame> stack{{&value, value.cbegin()}};
  std::size_t deepest = 1;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.container->cend()) {
      stack.pop_back();
      continue;
    }
    const json& v = *top.next++;
    if (!v.is_structured()) continue;
    stack.push_back({&v, v.cbegin()});
    deepest = std::max(deepest, stack.size());
  }
  return deepest;
}

Result<std::string> encodeJson(const nlohmann::json& value, bool indent) {
  std::string out;
  JsonWriter w(out, indent);
  TRY(encodeJsonValue(w, value));
  return out;
}

namespace {

// The code unit of a "\uXXXX" escape at `pos`, or -1.
int unicodeEscape(std::string_view s, std::size_t pos) {
  if (pos + 6 > s.size() || s[pos] != '\\' || s[pos + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int h = hexDigitValue(s[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// String bytes that need no attention: everything but '"', '\\' and non-ASCII.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x80; ++c) t[c] = true;
  t['"'] = t['\\'] = false;
  return t;
}();

// Bytes outside strings that the pass looks at.
constexpr std::array<bool, 256> kStructuralByte = [] {
  std::array<bool, 256> t{};
  t['"'] = t['['] = t['{'] = t[']'] = t['}'] = t[0] = true;
  return t;
}();

// How far past the byte it stands on the pass may look: the second escape of
// a surrogate pair ends 12 bytes after the first begins.
constexpr std::size_t kLookahead = 12;
// Bytes asked of a source at a time.
constexpr std::size_t kReadPiece = 256 * 1024;

// The length past which a string being decoded gets room for the rest of the
// input at once (see `FrontEnd::reserveRest`).
constexpr std::size_t kLargeString = std::size_t{16} << 20;

// How much of a string is decoded before it is compared with the text it is
// expected to be (see `FrontEnd::matchDecoded`).
constexpr std::size_t kMatchPiece = 64 * 1024;

constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";
constexpr std::string_view kReplacementEscape = "\\ufffd";

// String bytes copied as they are: printable ASCII but '"' and '\\'.
constexpr std::array<bool, 256> kPlainStringChar = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = t['\\'] = false;
  return t;
}();

// The one pass over the input that applies the reading rules while nlohmann
// reads it: a leading byte-order mark is refused, invalid UTF-8 inside
// strings becomes U+FFFD (three bytes for one), a lone surrogate escape
// becomes \ufffd, nesting is bounded, and a NUL outside strings ends the text
// (nlohmann would take it for the end anyway, and nothing after it can make
// the text valid).
//
// The input is a whole text, or a source read piece by piece into one
// buffer. nlohmann reads the repaired text through `Iterator`, straight from
// the input where nothing needed repair. Strings it does not read at all:
// the pass decodes each string itself, with the repairs above and nlohmann's
// own escapes, and hands nlohmann an empty string in its place, whose event
// then gets the decoded text (`adoptString`); nlohmann reads strings a byte
// at a time and keeps two copies of each. A string that nlohmann would
// refuse (a control character, a malformed escape, no closing quote) is
// handed over from its opening quote and the offending byte on, so that
// nlohmann reports it as ever. Error offsets are mapped back to the input
// through the points where what nlohmann read and the input part.
class FrontEnd {
 public:
  explicit FrontEnd(std::string_view text)
      : win_(text.data()), winLen_(text.size()), eof_(true), inputBytes_(text.size()) {}
  // `inputBytes`, when not 0, is how long the source's text is.
  explicit FrontEnd(const JsonSource& source, std::size_t inputBytes = 0)
      : source_(&source),
        buf_(new char[kReadPiece + kLookahead]),
        win_(buf_.get()),
        inputBytes_(inputBytes) {}

  Status parse(JsonEvents& events);

  // Gives `v`, a string nlohmann has just read, the decoded text when it is
  // the stand-in of one.
  void adoptString(std::string& v) {
    if (!stringReady_ || servedCount() != stringEnd_) return;
    stringReady_ = false;
    v.swap(decoded_);
    decoded_.clear();
  }

  // What nlohmann reads: compared only with a default-constructed iterator,
  // which stands for the end.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Iterator() = default;
    explicit Iterator(FrontEnd* in) : in_(in) {}

    reference operator*() const { return *in_->p_; }
    Iterator& operator++() {
      ++in_->p_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.atEnd() == b.atEnd(); }

   private:
    [[nodiscard]] bool atEnd() const {
      return in_ == nullptr || (in_->p_ == in_->end_ && !in_->next());
    }

    FrontEnd* in_ = nullptr;
  };

 private:
  enum class Stop { kNone, kEnd, kNul, kDepth, kRead };

  // Makes [p_, end_) the next bytes for nlohmann; false at the end.
  bool next();
  // Moves the pass on from `pos_` until a repair, a string, a stop or the end
  // of what the window lets it see; the bytes it passed are then ready.
  void scan();
  // Decodes the string whose opening quote is at `pos_`.
  void decodeString();
  // Compares what `decoded_` holds with the rest of the expected text: the
  // same bytes are dropped from it, and at the first difference it gets the
  // part of the text matched so far back and is decoded as usual from input
  // index `at` on.
  void matchDecoded(std::size_t at);
  void reserveRest(std::size_t at);
  // Keeps the bytes from `pos_` on and reads more behind them, until more
  // than the lookahead is there or the source has ended.
  void fill();
  // Passes over the rest of the input without handing it on, for the limit
  // the rules put before every other error.
  void drain();

  // `text` is handed over once the input up to `pos_` has been, and the input
  // then resumes at `resume`. `mapsTo` is the input index that the byte after
  // the first of `text` stands for in offsets (-1: as many bytes as they
  // replace, nothing to map).
  void insert(std::string_view text, std::size_t resume, std::int64_t mapsTo, bool string) {
    insertPending_ = true;
    insertText_ = text;
    insertResume_ = resume;
    insertMapsTo_ = mapsTo;
    insertString_ = string;
  }

  [[nodiscard]] std::size_t servedCount() const {
    return served_ + static_cast<std::size_t>(p_ - begin_);
  }
  // The input offset (bytes read, 1-based) of `offset` in what nlohmann read.
  [[nodiscard]] std::size_t originalOffset(std::size_t offset) const;

  const JsonSource* source_ = nullptr;
  std::unique_ptr<char[]> buf_;
  // The input seen: the whole text, or the buffer holding what was read.
  const char* win_;
  std::size_t winLen_ = 0;
  std::size_t winBase_ = 0;  // input index of win_[0]
  bool eof_ = false;
  std::size_t inputBytes_ = 0;  // the whole input's length, 0 when not known

  std::size_t pos_ = 0;        // the pass has looked at win_[0, pos_)
  std::size_t serveFrom_ = 0;  // win_[serveFrom_, pos_) is ready to be read
  bool insertPending_ = false;
  std::string_view insertText_;
  std::size_t insertResume_ = 0;
  std::int64_t insertMapsTo_ = -1;
  bool insertString_ = false;
  // Inside a string handed over as it is (one nlohmann refuses).
  bool inString_ = false;
  bool draining_ = false;
  std::size_t depth_ = 0;
  Stop stop_ = Stop::kNone;
  std::size_t stopOffset_ = 0;  // kNul: the NUL's index; kDepth: its offset
  Error readError_;

  // The receiver that may expect a string's text, the text the string being
  // decoded is expected to be ("" once it is not), and how much of it the
  // string matched.
  JsonEventsExpecting* expecting_ = nullptr;
  std::string_view expected_;
  std::size_t matched_ = 0;
  // The last string decoded, waiting for its event.
  std::string decoded_;
  // Whether `decoded_` has room already for the rest of its input.
  bool decodedReserved_ = false;
  bool stringReady_ = false;
  std::size_t stringEnd_ = 0;  // what nlohmann has read when the stand-in ends

  // The range nlohmann reads now, and the bytes it was handed before it.
  const char* begin_ = nullptr;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  std::size_t served_ = 0;
  bool ended_ = false;

  // From `from` on, a byte that nlohmann read at index i is the input's byte
  // i + delta. nlohmann reports an error at most a byte behind what it read,
  // so only the last few points are kept.
  struct MapPoint {
    std::size_t from;
    std::int64_t delta;
  };
  static constexpr std::size_t kPoints = 8;
  std::array<MapPoint, kPoints> points_{};
  std::size_t pointCount_ = 0;
  std::int64_t delta_ = 0;        // the newest
  std::int64_t oldestDelta_ = 0;  // before the oldest point kept
};

// Hands nlohmann's events on, with decoded strings in place of their
// stand-ins, and keeps what the messages need: where and how the parse
// failed, and whether a whole top-level value came before.
class Forwarder final : public JsonEvents {
 public:
  Forwarder(FrontEnd& in, JsonEvents& to) : in_(in), to_(to) {}

  bool null() override { return value(to_.null()); }
  bool boolean(bool v) override { return value(to_.boolean(v)); }
  bool number_integer(number_integer_t v) override { return value(to_.number_integer(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(to_.number_unsigned(v)); }
  bool number_float(number_float_t v, const string_t& s) override {
    return value(to_.number_float(v, s));
  }
  bool string(string_t& v) override {
    in_.adoptString(v);
    return value(to_.string(v));
  }
  bool binary(binary_t& v) override { return value(to_.binary(v)); }
  bool start_object(std::size_t n) override {
    ++depth_;
    return keep(to_.start_object(n));
  }
  bool key(string_t& name) override {
    in_.adoptString(name);
    return keep(to_.key(name));
  }
  bool end_object() override { return close(to_.end_object()); }
  bool start_array(std::size_t n) override {
    ++depth_;
    return keep(to_.start_array(n));
  }
  bool end_array() override { return close(to_.end_array()); }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    failed_ = true;
    errorOffset_ = position;
    numberOverflow_ = ex.id == 406;
    return false;
  }

  [[nodiscard]] bool failed() const { return failed_; }
  // Whether an event of the receiver ended the parse.
  [[nodiscard]] bool stopped() const { return stopped_; }
  [[nodiscard]] bool complete() const { return complete_; }
  [[nodiscard]] std::size_t errorOffset() const { return errorOffset_; }
  [[nodiscard]] bool numberOverflow() const { return numberOverflow_; }

 private:
  bool keep(bool go) {
    if (!go) stopped_ = true;
    return go;
  }
  bool value(bool go) {
    if (depth_ == 0) complete_ = true;
    return keep(go);
  }
  bool close(bool go) {
    if (--depth_ == 0) complete_ = true;
    return keep(go);
  }

  FrontEnd& in_;
  JsonEvents& to_;
  std::size_t depth_ = 0;
  bool complete_ = false;
  bool failed_ = false;
  bool stopped_ = false;
  bool numberOverflow_ = false;
  std::size_t errorOffset_ = 0;
};

bool FrontEnd::next() {
  served_ += static_cast<std::size_t>(end_ - begin_);
  begin_ = p_ = end_ = nullptr;
  while (true) {
    if (serveFrom_ < pos_) {
      begin_ = p_ = win_ + serveFrom_;
      end_ = win_ + pos_;
      serveFrom_ = pos_;
      return true;
    }
    if (insertPending_) {
      insertPending_ = false;
      serveFrom_ = pos_ = insertResume_;
      if (insertMapsTo_ >= 0) {
        const std::size_t from = served_ + 1;
        delta_ = insertMapsTo_ - static_cast<std::int64_t>(from);
        if (pointCount_ >= kPoints) oldestDelta_ = points_[pointCount_ % kPoints].delta;
        points_[pointCount_++ % kPoints] = {from, delta_};
      }
      if (insertString_) {
        stringReady_ = true;
        stringEnd_ = served_ + insertText_.size();
      }
      begin_ = p_ = insertText_.data();
      end_ = p_ + insertText_.size();
      return true;
    }
    if (stop_ != Stop::kNone) {
      ended_ = true;
      return false;
    }
    scan();
  }
}

void FrontEnd::fill() {
  const std::size_t keep = winLen_ - pos_;
  std::memmove(buf_.get(), win_ + pos_, keep);
  winBase_ += pos_;
  winLen_ = keep;
  pos_ = serveFrom_ = 0;
  while (!eof_ && winLen_ <= kLookahead) {
    auto got = (*source_)(buf_.get() + winLen_, kReadPiece + kLookahead - winLen_);
    if (!got) {
      readError_ = std::move(got.error());
      stop_ = Stop::kRead;
      return;
    }
    if (*got == 0) {
      eof_ = true;
    } else {
      winLen_ += *got;
    }
  }
}

void FrontEnd::scan() {
  assert(serveFrom_ == pos_ && !insertPending_);
  if (!eof_ && winLen_ - pos_ <= kLookahead) {
    fill();
    if (stop_ != Stop::kNone) return;
  }
  if (eof_ && pos_ >= winLen_) {
    stop_ = Stop::kEnd;
    return;
  }
  if (!inString_ && !draining_ && win_[pos_] == '"') return decodeString();
  // Short of the end, every byte the pass stands on has its lookahead in the
  // window.
  const std::size_t limit = eof_ ? winLen_ : winLen_ - kLookahead;
  const std::string_view all(win_, winLen_);
  const auto* p = reinterpret_cast<const unsigned char*>(win_);
  std::size_t i = pos_;
  while (i < limit) {
    if (!inString_) {
      while (i < limit && !kStructuralByte[p[i]]) ++i;
      if (i >= limit) break;
      switch (p[i]) {
        case '"':
          if (!draining_) {
            pos_ = i;  // decoded once what comes before it is read
            return;
          }
          inString_ = true;
          break;
        case '[':
        case '{':
          if (++depth_ > kMaxJsonDepth) {
            pos_ = i;
            stop_ = Stop::kDepth;
            stopOffset_ = winBase_ + i + 1;
            return;
          }
          break;
        case ']':
        case '}':
          if (depth_ > 0) --depth_;
          break;
        default:  // NUL
          pos_ = i;
          stop_ = Stop::kNul;
          stopOffset_ = winBase_ + i;
          return;
      }
      ++i;
      continue;
    }
    while (i < limit && kPlainStringByte[p[i]]) ++i;
    if (i >= limit) break;
    const unsigned char c = p[i];
    if (c == '"') {
      inString_ = false;
      ++i;
      continue;
    }
    if (c == '\\') {
      const int unit = unicodeEscape(all, i);
      if (unit < 0) {
        i += 2;  // a two-byte escape, or a malformed one nlohmann reports
        continue;
      }
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const int low = unicodeEscape(all, i + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 12;
          continue;
        }
        pos_ = i;
        return insert(kReplacementEscape, i + 6, -1, false);
      }
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        pos_ = i;
        return insert(kReplacementEscape, i + 6, -1, false);
      }
      i += 6;
      continue;
    }
    const Rune r = decodeRune(all, i);
    if (!r.valid) {
      // As if the three bytes were in the input: the offsets of the second
      // and third fall back by one and two, those after by two.
      pos_ = i;
      return insert(kReplacementBytes, i + 1, static_cast<std::int64_t>(winBase_ + i) - 1, false);
    }
    i += r.len;
  }
  pos_ = std::min(i, winLen_);
}

// A long string (a body of a gigabyte) grown by doubling would at its last
// growth hold its old and its new copy at once: twice its size. Past a few
// megabytes it gets room for the rest of the input at once, which no
// decoding but the rare replacement of an invalid byte makes longer; the
// room it does not fill is address space only, never touched.
void FrontEnd::reserveRest(std::size_t at) {
  decodedReserved_ = true;
  if (inputBytes_ <= at) return;
  try {
    decoded_.reserve(decoded_.size() + (inputBytes_ - at));
  } catch (const std::exception&) {
    // Not that much address space: the string grows as usual.
  }
  // The blocks the string grew through are free now, but the allocator
  // keeps those below its threshold (which each freed block of the growth
  // raised, up to 32 MiB) for the next allocations: tens of megabytes that
  // would stay resident while the rest of the string comes in.
  ::malloc_trim(0);
}

void FrontEnd::matchDecoded(std::size_t at) {
  if (expected_.substr(matched_, decoded_.size()) == decoded_) {
    matched_ += decoded_.size();
    decoded_.clear();
    return;
  }
  // A long string that parts from the text late gets its room at once, as
  // `reserveRest` gives it, before the part it matched comes back.
  std::string whole;
  const std::size_t held = matched_ + decoded_.size();
  if (held > kLargeString && !decodedReserved_) {
    decodedReserved_ = true;
    try {
      whole.reserve(held + (inputBytes_ > at ? inputBytes_ - at : 0));
    } catch (const std::exception&) {
      // Not that much address space: the string grows as usual.
    }
  }
  whole.append(expected_.substr(0, matched_));
  whole += decoded_;
  decoded_.swap(whole);
  expected_ = {};
}

void FrontEnd::decodeString() {
  // Everything before the opening quote has been read, so the window may
  // move on while the string is decoded; the event of the string before it
  // has been handed on, so the receiver knows what may come.
  decoded_.clear();
  decodedReserved_ = false;
  expected_ = expecting_ != nullptr ? expecting_->expectedString() : std::string_view();
  matched_ = 0;
  std::size_t j = pos_ + 1;
  const auto* p = reinterpret_cast<const unsigned char*>(win_);
  // Hands the rest of a string nlohmann refuses over from `at`, after a quote.
  const auto refuse = [&](std::size_t at) {
    decoded_.clear();
    expected_ = {};
    inString_ = true;
    insert("\"", at, static_cast<std::int64_t>(winBase_ + at), false);
  };
  while (true) {
    const std::size_t limit = eof_ ? winLen_ : winLen_ - kLookahead;
    const std::string_view all(win_, winLen_);
    while (j < limit) {
      if (!expected_.empty() && decoded_.size() >= kMatchPiece) matchDecoded(winBase_ + j);
      std::size_t k = j;
      while (k < limit && kPlainStringChar[p[k]]) ++k;
      if (decoded_.size() + (k - j) > kLargeString && !decodedReserved_) {
        reserveRest(winBase_ + j);
      }
      decoded_.append(win_ + j, k - j);
      j = k;
      if (j >= limit) break;
      const unsigned char c = p[j];
      if (c == '"') {
        if (!expected_.empty()) {
          matchDecoded(winBase_ + j);
          if (expected_.empty()) {
            // Decoded as usual.
          } else if (matched_ == expected_.size()) {
            expecting_->expectedStringRead();
          } else {
            decoded_.assign(expected_.data(), matched_);  // its beginning only
          }
          expected_ = {};
        }
        insert("\"\"", j + 1, static_cast<std::int64_t>(winBase_ + j), true);
        return;
      }
      if (c < 0x20) return refuse(j);
      if (c == '\\') {
        if (j + 1 >= winLen_) return refuse(j);
        char simple = 0;
        switch (p[j + 1]) {
          case '"':
          case '\\':
          case '/':
            simple = static_cast<char>(p[j + 1]);
            break;
          case 'b':
            simple = '\b';
            break;
          case 'f':
            simple = '\f';
            break;
          case 'n':
            simple = '\n';
            break;
          case 'r':
            simple = '\r';
            break;
          case 't':
            simple = '\t';
            break;
          case 'u':
            break;
          default:
            return refuse(j);
        }
        if (simple != 0) {
          decoded_.push_back(simple);
          j += 2;
          continue;
        }
        const int unit = unicodeEscape(all, j);
        if (unit < 0) return refuse(j);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          const int low = unicodeEscape(all, j + 6);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            appendUtf8(decoded_, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                     (static_cast<char32_t>(low) - 0xDC00));
            j += 12;
            continue;
          }
        }
        // A lone surrogate becomes U+FFFD, which appendUtf8 writes for one.
        appendUtf8(decoded_, static_cast<char32_t>(unit));
        j += 6;
        continue;
      }
      const Rune r = decodeRune(all, j);
      if (r.valid) {
        decoded_.append(win_ + j, r.len);
        j += r.len;
      } else {
        decoded_ += kReplacementBytes;
        ++j;
      }
    }
    if (eof_) return refuse(j);  // no closing quote
    pos_ = serveFrom_ = j;
    fill();
    if (stop_ != Stop::kNone) return;
    j = pos_;
    p = reinterpret_cast<const unsigned char*>(win_);
  }
}

void FrontEnd::drain() {
  draining_ = true;
  while (stop_ == Stop::kNone) {
    if (insertPending_) {
      insertPending_ = false;
      pos_ = insertResume_;
    }
    serveFrom_ = pos_;
    scan();
  }
}

std::size_t FrontEnd::originalOffset(std::size_t offset) const {
  if (offset == 0) return 0;
  const std::size_t index = offset - 1;
  std::int64_t delta = oldestDelta_;
  for (std::size_t k = 0; k < std::min(pointCount_, kPoints); ++k) {
    const MapPoint& point = points_[(pointCount_ - 1 - k) % kPoints];
    if (point.from <= index) {
      delta = point.delta;
      break;
    }
  }
  return static_cast<std::size_t>(static_cast<std::int64_t>(index) + delta) + 1;
}

Status FrontEnd::parse(JsonEvents& events) {
  if (!eof_) fill();
  if (stop_ == Stop::kRead) return fail(readError_);
  if (std::string_view(win_, winLen_).starts_with("\xEF\xBB\xBF")) {
    return fail("invalid character at offset 1");
  }
  expecting_ = dynamic_cast<JsonEventsExpecting*>(&events);
  Forwarder fwd(*this, events);
  try {
    nlohmann::json::sax_parse(Iterator(this), Iterator(), &fwd,
                              nlohmann::json::input_format_t::json, /*strict=*/true,
                              /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception&) {
    return fail("invalid JSON input");
  }
  if (fwd.stopped()) return {};
  if (fwd.failed()) drain();
  if (stop_ == Stop::kRead) return fail(readError_);
  if (stop_ == Stop::kDepth) {
    return fail(fmt::format("exceeded max depth at offset {}", stopOffset_));
  }
  const bool cutAtNul = stop_ == Stop::kNul;
  if (fwd.failed()) {
    // Offsets are reported, never nlohmann's text, which quotes the input.
    if (fwd.numberOverflow()) {
      return fail(fmt::format("number out of range at offset {}",
                              originalOffset(fwd.errorOffset())));
    }
    if (ended_ && fwd.errorOffset() > served_) {
      if (cutAtNul) return fail(fmt::format("invalid character at offset {}", stopOffset_ + 1));
      return fail("unexpected end of JSON input");
    }
    const std::size_t offset = originalOffset(fwd.errorOffset());
    if (fwd.complete()) {
      return fail(fmt::format("invalid character after top-level value at offset {}", offset));
    }
    return fail(fmt::format("invalid character at offset {}", offset));
  }
  if (cutAtNul) {
    return fail(
        fmt::format("invalid character after top-level value at offset {}", stopOffset_ + 1));
  }
  return {};
}

// Closes a descriptor when it goes out of scope.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

JsonDomBuilder::json* JsonDomBuilder::place(json&& v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    return &root_;
  }
  json* parent = stack_.back();
  if (parent->is_array()) {
    auto& items = parent->get_ref<json::array_t&>();
    items.push_back(std::move(v));
    return &items.back();
  }
  *pendingMember_ = std::move(v);
  return pendingMember_;
}

bool JsonDomBuilder::null() { return add(json(nullptr)); }
bool JsonDomBuilder::boolean(bool v) { return add(json(v)); }
bool JsonDomBuilder::number_integer(number_integer_t v) { return add(json(v)); }
bool JsonDomBuilder::number_unsigned(number_unsigned_t v) { return add(json(v)); }
bool JsonDomBuilder::number_float(number_float_t v, const string_t&) { return add(json(v)); }
bool JsonDomBuilder::string(string_t& v) { return add(json(std::move(v))); }
bool JsonDomBuilder::binary(binary_t& v) { return add(json(std::move(v))); }

bool JsonDomBuilder::start_object(std::size_t) {
  stack_.push_back(place(json(json::value_t::object)));
  return true;
}

bool JsonDomBuilder::key(string_t& name) {
  pendingMember_ = &stack_.back()->get_ref<json::object_t&>()[std::move(name)];
  return true;
}

bool JsonDomBuilder::end_object() {
  stack_.pop_back();
  return true;
}

bool JsonDomBuilder::start_array(std::size_t) {
  stack_.push_back(place(json(json::value_t::array)));
  return true;
}

bool JsonDomBuilder::end_array() {
  stack_.pop_back();
  return true;
}

bool JsonDomBuilder::parse_error(std::size_t, const std::string&,
                                 const nlohmann::detail::exception&) {
  return false;
}

Status parseJsonEvents(std::string_view text, JsonEvents& events) {
  FrontEnd in(text);
  return in.parse(events);
}

Status parseJsonEvents(const JsonSource& source, JsonEvents& events, std::size_t inputBytes) {
  FrontEnd in(source, inputBytes);
  return in.parse(events);
}

Status parseJsonFile(const std::string& path, JsonEvents& events) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(pathError("open", path, errno));
  const OpenFile file(fd);
  const JsonSource source = [&](char* buf, std::size_t n) -> Result<std::size_t> {
    while (true) {
      const ssize_t got = ::read(file.get(), buf, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return fail(pathError("read", path, errno));
    }
  };
  // Its length lets a long string get its room at once.
  struct stat st {};
  const std::size_t bytes =
      ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size)
                                                           : 0;
  FrontEnd in(source, bytes);
  return in.parse(events);
}

Result<nlohmann::json> parseJson(std::string_view text) {
  nlohmann::json doc;
  JsonDomBuilder builder(doc);
  TRY(parseJsonEvents(text, builder));
  return doc;
}

const nlohmann::json* findMember(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto& members = object.get_ref<const nlohmann::json::object_t&>();
  if (const auto it = members.find(key); it != members.end()) return &it->second;
  for (const auto& [name, value] : members) {
    if (equalFold(name, key)) return &value;
  }
  return nullptr;
}

nlohmann::json* findMember(nlohmann::json& object, std::string_view key) {
  return const_cast<nlohmann::json*>(findMember(std::as_const(object), key));
}

const char* jsonTypeName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

}  // namespace ostrivel::base
