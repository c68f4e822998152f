#include "base/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/strings.hpp"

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

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  // Room for the text unescaped, growing geometrically so that many small
  // strings stay linear.
  if (const std::size_t need = out.size() + s.size() + 2; need > out.capacity()) {
    out.reserve(std::max(need, 2 * out.capacity()));
  }
  out.push_back('"');
  std::size_t start = 0;  // first byte not yet copied
  std::size_t i = 0;
  const auto flush = [&] { out.append(s.data() + start, i - start); };
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    while (i < s.size() && kPlainAscii[p[i]]) ++i;
    if (i >= s.size()) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      flush();
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:  // other control characters, "<", ">" and "&"
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      start = ++i;
      continue;
    }
    const Rune r = decodeRune(s, i);
    if (!r.valid) {
      flush();
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (r.cp == 0x2028 || r.cp == 0x2029) {
      flush();
      out += r.cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += r.len;
      start = i;
      continue;
    }
    i += r.len;
  }
  flush();
  out.push_back('"');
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

void JsonWriter::string(std::string_view s) {
  beforeValue();
  appendJsonString(out_, s);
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
  const auto visit = [&](const json& v) -> Status {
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

Result<std::string> encodeJson(const nlohmann::json& value, bool indent) {
  std::string out;
  JsonWriter w(out, indent);
  TRY(encodeJsonValue(w, value));
  return out;
}

namespace {

// What the single pass over the input found and fixed before nlohmann reads it.
struct Prepass {
  explicit Prepass(std::string_view input) : text(input) {}

  std::string_view text;
  // A copy of `text` with the fixes applied; filled only once a fix is needed.
  std::string fixed;
  bool changed = false;
  std::size_t copied = 0;  // bytes of `text` already in `fixed`
  // Positions in `fixed` where one invalid byte became three (U+FFFD), to map
  // error offsets back to the input.
  std::vector<std::size_t> expansions;
  // A NUL byte outside strings; nlohmann would take it for the end of input.
  std::size_t nulAt = std::string_view::npos;

  void replace(std::size_t pos, std::size_t len, std::string_view with) {
    if (!changed) {
      changed = true;
      fixed.reserve(text.size() + text.size() / 16 + 16);
    }
    fixed.append(text.data() + copied, pos - copied);
    fixed += with;
    copied = pos + len;
  }

  // The input offset (bytes read, 1-based) of `offset` in the text parsed.
  [[nodiscard]] std::size_t originalOffset(std::size_t offset) const {
    if (!changed || offset == 0) return offset;
    const std::size_t index = offset - 1;
    const auto before = static_cast<std::size_t>(
        std::lower_bound(expansions.begin(), expansions.end(), index) - expansions.begin());
    return index - 2 * before + 1;
  }

  [[nodiscard]] std::string_view parsed() const {
    if (changed) return fixed;
    return nulAt == std::string_view::npos ? text : text.substr(0, nulAt);
  }

  Status run();
  std::size_t scanString(std::size_t i);
};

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

// Scans the string whose opening quote is just before `i`; returns the index
// after its closing quote (or the end of the text).
std::size_t Prepass::scanString(std::size_t i) {
  const std::size_t n = text.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  while (i < n) {
    while (i < n && kPlainStringByte[p[i]]) ++i;
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c == '"') return i + 1;
    if (c == '\\') {
      const int unit = unicodeEscape(text, i);
      if (unit < 0) {
        i += 2;  // a two-byte escape, or a malformed one nlohmann reports
        continue;
      }
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const int low = unicodeEscape(text, i + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 12;
          continue;
        }
        replace(i, 6, "\\ufffd");
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        replace(i, 6, "\\ufffd");
      }
      i += 6;
      continue;
    }
    const Rune r = decodeRune(text, i);
    if (!r.valid) {
      replace(i, 1, "\xEF\xBF\xBD");
      expansions.push_back(fixed.size() - 3);
    }
    i += r.len;
  }
  return n;
}

Status Prepass::run() {
  const std::size_t n = text.size();
  if (text.starts_with("\xEF\xBB\xBF")) return fail("invalid character at offset 1");
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t depth = 0;
  std::size_t i = 0;
  while (i < n) {
    while (i < n && !kStructuralByte[p[i]]) ++i;
    if (i >= n) break;
    switch (p[i]) {
      case '"':
        i = scanString(i + 1);
        continue;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth)
          return fail(fmt::format("exceeded max depth at offset {}", i + 1));
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:  // NUL: nothing after it can be part of a valid text
        nulAt = i;
        if (changed) fixed.append(text.data() + copied, i - copied);
        return {};
    }
    ++i;
  }
  if (changed) fixed.append(text.data() + copied, n - copied);
  return {};
}

// Builds the document from nlohmann's parse events, moving each string out of
// the lexer instead of copying it (strings can be hundreds of megabytes), and
// records where and how a parse failed.
class DomBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  using json = nlohmann::json;

  explicit DomBuilder(json& root) : root_(root) {}

  bool null() override { return add(nullptr); }
  bool boolean(bool v) override { return add(v); }
  bool number_integer(number_integer_t v) override { return add(v); }
  bool number_unsigned(number_unsigned_t v) override { return add(v); }
  bool number_float(number_float_t v, const string_t&) override { return add(v); }
  bool string(string_t& v) override { return add(std::move(v)); }
  bool binary(binary_t& v) override { return add(std::move(v)); }

  bool start_object(std::size_t) override {
    open(json::value_t::object);
    return true;
  }
  bool key(string_t& name) override {
    pendingMember_ = &stack_.back()->get_ref<json::object_t&>()[std::move(name)];
    return true;
  }
  bool end_object() override { return closeContainer(); }
  bool start_array(std::size_t) override {
    open(json::value_t::array);
    return true;
  }
  bool end_array() override { return closeContainer(); }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    failed_ = true;
    errorOffset_ = position;
    numberOverflow_ = ex.id == 406;
    return false;
  }

  // Whether a whole top-level value was read before the failure.
  [[nodiscard]] bool complete() const { return complete_; }
  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] std::size_t errorOffset() const { return errorOffset_; }
  [[nodiscard]] bool numberOverflow() const { return numberOverflow_; }

 private:
  // Places `v` as the root, the next array element or the pending member.
  template <class V>
  json* place(V&& v) {
    if (stack_.empty()) {
      root_ = json(std::forward<V>(v));
      return &root_;
    }
    json* parent = stack_.back();
    if (parent->is_array()) {
      auto& items = parent->get_ref<json::array_t&>();
      items.emplace_back(std::forward<V>(v));
      return &items.back();
    }
    *pendingMember_ = json(std::forward<V>(v));
    return pendingMember_;
  }

  template <class V>
  bool add(V&& v) {
    place(std::forward<V>(v));
    if (stack_.empty()) complete_ = true;
    return true;
  }

  void open(json::value_t type) { stack_.push_back(place(type)); }

  bool closeContainer() {
    stack_.pop_back();
    if (stack_.empty()) complete_ = true;
    return true;
  }

  json& root_;
  std::vector<json*> stack_;
  json* pendingMember_ = nullptr;
  bool complete_ = false;
  bool failed_ = false;
  bool numberOverflow_ = false;
  std::size_t errorOffset_ = 0;
};

}  // namespace

Result<nlohmann::json> parseJson(std::string_view text) {
  Prepass pre(text);
  TRY(pre.run());
  const std::string_view src = pre.parsed();
  const bool cutAtNul = pre.nulAt != std::string_view::npos;
  nlohmann::json doc;
  DomBuilder builder(doc);
  try {
    nlohmann::json::sax_parse(src.data(), src.data() + src.size(), &builder,
                              nlohmann::json::input_format_t::json, /*strict=*/true,
                              /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception&) {
    return fail("invalid JSON input");
  }
  if (builder.failed()) {
    // Offsets are reported, never nlohmann's text, which quotes the input.
    if (builder.numberOverflow()) {
      return fail(fmt::format("number out of range at offset {}",
                              pre.originalOffset(builder.errorOffset())));
    }
    if (builder.errorOffset() > src.size()) {
      if (cutAtNul) return fail(fmt::format("invalid character at offset {}", pre.nulAt + 1));
      return fail("unexpected end of JSON input");
    }
    const std::size_t offset = pre.originalOffset(builder.errorOffset());
    if (builder.complete()) {
      return fail(fmt::format("invalid character after top-level value at offset {}", offset));
    }
    return fail(fmt::format("invalid character at offset {}", offset));
  }
  if (cutAtNul) {
    return fail(fmt::format("invalid character after top-level value at offset {}", pre.nulAt + 1));
  }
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
