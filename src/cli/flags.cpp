/*
 * Parses command-line flags into typed values and renders their help text, with the syntax of Go's
 * flag package. A command first defines its flags, and each definition returns a reference to the
 * value stored inside the FlagSet; parse then writes into those values, so the references must not
 * outlive the set. Parsing takes arguments from the front, one flag at a time, until a positional
 * argument, "--", a help request or an error, and keeps what remains. Texts become values through
 * the parseGo functions, whose short causes end up in the printed error. The help output is built
 * from the same stored definitions, including the default text recorded when a flag was defined.
 */
#include "cli/flags.hpp"

#include <locale.h>

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "base/strings.hpp"

namespace ostrivel::cli {

namespace {

// These causes end a longer message, as in: invalid value "x" for flag -n: parse error.
constexpr const char* kParseError = "parse error";
constexpr const char* kRangeError = "value out of range";

// Sets the one bit in which the two cases of an ASCII letter differ. Other characters may change
// too ('[' becomes '{'), but none of them turns into a letter, so comparing the result with
// letters is exact.
char lower(char c) {
  return static_cast<char>(c | ('x' - 'X'));
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Underscores may only separate digits, or follow a base prefix ("0x_1f").
bool underscoreOK(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  // The prefix counts as a digit, which is what lets an underscore follow it: "0x_1f" passes,
  // while "_1" and "1__0" fail.
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (isDigit(s[i]) || (hex && lower(s[i]) >= 'a' && lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // An underscore must be followed by a digit, so "1_.5" fails here; "1._5" fails above, because
    // the point has set '!'.
    if (saw == '_') return false;
    saw = '!';
  }
  // A trailing underscore separates nothing.
  return saw != '_';
}

// Whole-text match of "inf", "infinity" (either with a sign) or "nan", in any
// letter case.
bool specialFloat(std::string_view s, double& out) {
  // Only `a` is folded, so `b` has to be given in lower case.
  auto equalsIgnoreCase = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (lower(a[i]) != b[i]) return false;
    }
    return true;
  };
  double sign = 1;
  std::string_view rest = s;
  // "nan" is tried only when there is no sign, so "-nan" matches nothing while "-inf" does.
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    if (rest[0] == '-') sign = -1;
    rest.remove_prefix(1);
  } else if (equalsIgnoreCase(rest, "nan")) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (equalsIgnoreCase(rest, "inf") || equalsIgnoreCase(rest, "infinity")) {
    out = sign * std::numeric_limits<double>::infinity();
    return true;
  }
  return false;
}

// Whether `s` is a complete floating-point literal in Go's syntax: an optional
// sign, decimal digits with an optional point and "e" exponent, or "0x" hex
// digits with an optional point and a mandatory "p" exponent; underscores
// between digits.
bool wellFormedFloat(std::string_view s) {
  std::size_t i = 0;
  bool underscores = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  char expChar = 'e';
  // At least one character must follow "0x". A bare "0x" is scanned as the decimal "0" and then
  // refused for the "x" left over.
  if (i + 2 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    hex = true;
    expChar = 'p';
    i += 2;
  }
  bool sawDot = false;
  bool sawDigits = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      // A second point ends the mantissa; the end-of-text check below then refuses the literal.
      if (sawDot) break;
      sawDot = true;
    } else if (isDigit(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      sawDigits = true;
    } else {
      break;
    }
  }
  if (!sawDigits) return false;
  // In hex, "e" is a digit and was consumed by the mantissa loop, which is why the exponent letter
  // there is "p".
  if (i < s.size() && lower(s[i]) == expChar) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // The exponent must begin with a digit, so "1e", "1e+" and "1e_5" all fail.
    if (i >= s.size() || !isDigit(s[i])) return false;
    for (; i < s.size() && (isDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return false;  // a hex mantissa needs its "p" exponent
  }
  if (i != s.size()) return false;
  return !underscores || underscoreOK(s);
}

// These texts are compared with "", "false" and "0" in defaults() to decide whether a default is
// worth showing, so a zero value has to print exactly that way.
std::string defaultText(const std::string& s) {
  return s;
}
std::string defaultText(bool b) {
  return b ? "true" : "false";
}
std::string defaultText(std::int64_t n) {
  return std::to_string(n);
}
std::string defaultText(double d) {
  return formatGoFloat(d);
}

}  // namespace

// A help request counts as success. kOk also maps to 0, so a caller must test for kOk itself
// before returning this.
int flagExitCode(FlagParse outcome) {
  return outcome == FlagParse::kError ? 2 : 0;
}

Result<bool> parseGoBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return false;
  }
  return fail(kParseError);
}

// The magnitude is gathered unsigned and the sign applied last, because the negative range reaches
// one further than the positive one.
Result<std::int64_t> parseGoInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return fail(kParseError);
  // Keeps the base prefix, which underscoreOK needs in order to accept "0x_1f".
  const std::string_view unsignedPart = s;

  // The base comes from the prefix: "0b", "0o", "0x", a lone leading "0" for
  // octal, decimal otherwise.
  unsigned base = 10;
  // "010" gives 8 and "08" is a parse error. A lone "0" leaves no digits after its prefix and
  // gives 0; a bare "0x" is taken as octal and fails on the "x".
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The smallest n for which n * base no longer fits in 64 bits. For base 10 it is
  // 1844674407370955162, whose product is 18446744073709551620, just past the maximum.
  const std::uint64_t cutoff = kMax / base + 1;
  std::uint64_t n = 0;
  bool underscores = false;
  for (const char c : s) {
    unsigned d = 0;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (isDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a') + 10;
    } else {
      return fail(kParseError);
    }
    // Letters map to 10 through 35 whatever the base, and this check turns away those the base
    // does not have.
    if (d >= base) return fail(kParseError);
    // Overflow is reported as soon as it happens, before later characters
    // are looked at.
    if (n >= cutoff) return fail(kRangeError);
    n *= base;
    const std::uint64_t n1 = n + d;
    // The product fits but the sum may wrap: 18446744073709551610 + 9 becomes 3, which is smaller
    // than n.
    if (n1 < n) return fail(kRangeError);
    n = n1;
  }
  if (underscores && !underscoreOK(unsignedPart)) return fail(kParseError);

  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  if (!neg && n >= kLimit) return fail(kRangeError);
  if (neg && n > kLimit) return fail(kRangeError);
  // For a magnitude of 2^63 the minimum is returned directly, since that value has no positive
  // int64 counterpart to negate.
  if (neg)
    return n == kLimit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(n);
  return static_cast<std::int64_t>(n);
}

// Special words are handled first because wellFormedFloat does not accept them. That also means an
// infinity from strtod further down can only come from overflow.
Result<double> parseGoFloat(std::string_view s) {
  double special = 0;
  if (specialFloat(s, special)) return special;
  if (!wellFormedFloat(s)) return fail(kParseError);

  std::string clean;
  clean.reserve(s.size());
  // strtod would stop at an underscore, so they are dropped once their placement has been checked.
  for (const char c : s) {
    if (c != '_') clean.push_back(c);
  }
  // strtod in the "C" locale reads exactly the literal forms checked above,
  // hex ones included, rounding to nearest.
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  char* end = nullptr;
  const double v = ::strtod_l(clean.c_str(), &end, cLocale);
  // wellFormedFloat and strtod must agree on the grammar; a form added to the first has to be one
  // strtod reads to its end.
  assert(end == clean.c_str() + clean.size());
  // Underflow rounds to zero or a subnormal without complaint; only overflow
  // is an error.
  if (std::isinf(v)) return fail(kRangeError);
  return v;
}

// Uses the shortest digits that read back as the same value, and takes the decimal exponent from
// the scientific form to pick the layout: 0.25 is "2.5e-01", exponent -1, so it prints as "0.25",
// while 1500000 prints as "1.5e+06".
std::string formatGoFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  assert(sci.ec == std::errc());
  const std::string_view text(buf, static_cast<std::size_t>(sci.ptr - buf));
  const std::size_t e = text.find('e');
  assert(e != std::string_view::npos);
  int exp = 0;
  const std::string_view expText = text.substr(e + 1);
  // from_chars accepts a minus sign but no plus sign, so the plus is skipped.
  std::from_chars(expText.data() + (expText[0] == '+' ? 1 : 0), expText.data() + expText.size(),
                  exp);
  // The shortest form switches to an exponent below 1e-4 and from 1e6 on,
  // with at least two exponent digits ("1e+06").
  if (exp < -4 || exp >= 6) return std::string(text);
  // Overwrites the buffer that `text` views, so `text` must not be used from here on. With the
  // exponent between -4 and 5 the fixed form is short enough for the buffer.
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  assert(fixed.ec == std::errc());
  return std::string(buf, fixed.ptr);
}

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

// The Flag sits behind its own pointer, so the reference returned stays valid while further flags
// are defined.
FlagSet::Flag& FlagSet::define(std::string name, std::string usage, std::string defValue,
                               Value value) {
  // parseOne strips the dashes and cuts at "=", so a name containing these could not be matched.
  assert(!name.empty() && name[0] != '-' && name.find('=') == std::string::npos);
  // A name is defined once, since emplace does not replace an existing entry.
  assert(!formal_.contains(name));
  auto flag =
      std::make_unique<Flag>(Flag{name, std::move(usage), std::move(defValue), std::move(value)});
  Flag& ref = *flag;
  formal_.emplace(std::move(name), std::move(flag));
  return ref;
}

std::string& FlagSet::stringFlag(std::string name, std::string def, std::string usage) {
  // Made before the call because `def` is moved from in the same argument list, whose evaluation
  // order is not fixed.
  std::string printed = defaultText(def);
  return std::get<std::string>(
      define(std::move(name), std::move(usage), std::move(printed), std::move(def)).value);
}

// The alternative stored here fixes the flag's kind: parseOne and defaults() both branch on it,
// and parsing assigns within it.
bool& FlagSet::boolFlag(std::string name, bool def, std::string usage) {
  return std::get<bool>(define(std::move(name), std::move(usage), defaultText(def), def).value);
}

std::int64_t& FlagSet::intFlag(std::string name, std::int64_t def, std::string usage) {
  return std::get<std::int64_t>(
      define(std::move(name), std::move(usage), defaultText(def), def).value);
}

double& FlagSet::floatFlag(std::string name, double def, std::string usage) {
  return std::get<double>(define(std::move(name), std::move(usage), defaultText(def), def).value);
}

// Tells a given flag from a default one, even when the values are equal.
bool FlagSet::isSet(std::string_view name) const {
  return actual_.contains(name);
}

FlagParse FlagSet::failf(std::ostream& err, const std::string& message) const {
  err << message << "\n" << usage();
  return FlagParse::kError;
}

// Works on a copy of the arguments. After an error, flags parsed earlier keep their new values and
// args_ holds what was not consumed.
FlagParse FlagSet::parse(const std::vector<std::string>& arguments, std::ostream& err) {
  std::vector<std::string> rest = arguments;
  FlagParse outcome = FlagParse::kOk;
  // Each round that returns true has removed at least one argument, so the loop ends.
  while (parseOne(rest, err, outcome)) {
  }
  args_ = std::move(rest);
  return outcome;
}

bool FlagSet::parseOne(std::vector<std::string>& rest, std::ostream& err, FlagParse& outcome) {
  outcome = FlagParse::kOk;
  if (rest.empty()) return false;
  const std::string s = rest.front();
  // A lone "-" is positional. The first positional argument ends parsing, so in "a -n 3" all three
  // stay in args_.
  if (s.size() < 2 || s[0] != '-') return false;
  std::size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {  // "--" ends the flags and is consumed
      rest.erase(rest.begin());
      return false;
    }
  }
  std::string name = s.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    outcome = failf(err, "bad flag syntax: " + s);
    return false;
  }
  // Removed before the value is looked for, so that rest.front() is the following argument.
  rest.erase(rest.begin());

  bool hasValue = false;
  std::string value;
  // An "=" at the very start was refused above, so the name is never empty.
  if (const std::size_t eq = name.find('=', 1); eq != std::string::npos) {
    // Cuts at the first "=", so "-x=a=b" gives "a=b", and "-x=" gives an empty value that still
    // counts as given.
    value = name.substr(eq + 1);
    hasValue = true;
    name.resize(eq);
  }

  const auto it = formal_.find(name);
  if (it == formal_.end()) {
    // Reached only for undefined names, so a command may define its own "help" or "h".
    if (name == "help" || name == "h") {
      err << usage();
      outcome = FlagParse::kHelp;
      return false;
    }
    outcome = failf(err, "flag provided but not defined: -" + name);
    return false;
  }
  Flag& flag = *it->second;

  if (auto* b = std::get_if<bool>(&flag.value)) {
    // A switch never takes the next argument as its value.
    if (hasValue) {
      auto parsed = parseGoBool(value);
      if (!parsed) {
        outcome = failf(err, "invalid boolean value " + base::quote(value) + " for -" + name +
                                 ": " + parsed.error().message);
        return false;
      }
      *b = *parsed;
    } else {
      *b = true;
    }
  } else {
    // The next argument is taken even when it starts with a dash: "-out -x" stores "-x".
    if (!hasValue && !rest.empty()) {
      hasValue = true;
      value = rest.front();
      rest.erase(rest.begin());
    }
    if (!hasValue) {
      outcome = failf(err, "flag needs an argument: -" + name);
      return false;
    }
    Status set;
    if (auto* str = std::get_if<std::string>(&flag.value)) {
      *str = value;
    } else if (auto* n = std::get_if<std::int64_t>(&flag.value)) {
      // Parsed into a temporary, so a bad number leaves the earlier value in place.
      auto parsed = parseGoInt(value);
      if (parsed)
        *n = *parsed;
      else
        set = std::unexpected(parsed.error());
    } else if (auto* d = std::get_if<double>(&flag.value)) {
      auto parsed = parseGoFloat(value);
      if (parsed)
        *d = *parsed;
      else
        set = std::unexpected(parsed.error());
    }
    if (!set) {
      outcome = failf(err, "invalid value " + base::quote(value) + " for flag -" + name + ": " +
                               set.error().message);
      return false;
    }
  }
  // Recorded only after the value was stored. A repeated flag overwrites its value, so the last
  // one wins.
  actual_.insert(name);
  return true;
}

std::string FlagSet::usage() const {
  std::string out = name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n";
  out += defaults();
  return out;
}

std::string FlagSet::defaults() const {
  std::string out;
  // formal_ is a std::map, so flags come out sorted by name, bytewise.
  for (const auto& [name, flag] : formal_) {
    std::string line = "  -" + name;

    // A back-quoted word in the help text names the value and loses its
    // quotes; otherwise the value's kind does (a switch has none).
    std::string typeName;
    std::string help = flag->usage;
    bool quoted = false;
    // A help text with "`file`" shows "file" as the type and keeps the bare word in the sentence;
    // a back quote without a partner stays as it is.
    if (const std::size_t open = help.find('`'); open != std::string::npos) {
      if (const std::size_t close = help.find('`', open + 1); close != std::string::npos) {
        typeName = help.substr(open + 1, close - open - 1);
        help = help.substr(0, open) + typeName + help.substr(close + 1);
        quoted = true;
      }
    }
    if (!quoted) {
      if (std::holds_alternative<std::string>(flag->value))
        typeName = "string";
      else if (std::holds_alternative<std::int64_t>(flag->value))
        typeName = "int";
      else if (std::holds_alternative<double>(flag->value))
        typeName = "float";
    }
    if (!typeName.empty()) line += " " + typeName;

    // A one-letter flag without a type name keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (const char c : help) {
      if (c == '\n')
        line += "\n    \t";
      else
        line += c;
    }

    const bool isString = std::holds_alternative<std::string>(flag->value);
    const char* zero = isString ? "" : std::holds_alternative<bool>(flag->value) ? "false" : "0";
    // Defaults equal to the kind's zero are left out, so a switch shows its default only when that
    // is true.
    if (flag->defValue != zero) {
      line += " (default " + (isString ? base::quote(flag->defValue) : flag->defValue) + ")";
    }
    out += line;
    out += "\n";
  }
  return out;
}

}  // namespace ostrivel::cli
