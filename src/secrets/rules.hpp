#pragma once

// The credential rules as data: one row per credential format or way of
// writing one down, read by the one matcher in `scanner.hpp`. Adding a
// format is one row here and one case in the table test.

#include <cstddef>
#include <span>
#include <string_view>

namespace ostrivel::secrets {

// What must hold of a match's secret beyond the pattern.
enum class ValueTest {
  // The format is proof enough: a vendor prefix, a checksum, a key block.
  kFormat,
  // A value with no fixed prefix: random-looking (secret length, entropy,
  // more than one kind of character), neither a word nor code.
  kRandom,
  // A value given to a name (group "name"): the name must mean a credential
  // (`nameKind`), and the value must be a literal of that kind
  // (`isSecretValue`), not a number, a reference, code or a placeholder.
  // `kRandom` and `kPassword` refuse references and placeholders too.
  kNamed,
  // A password with no name beside it (a URL's user information, `curl -u
  // user:password`): `isSecretValue` of a literal password.
  kPassword,
};

// What must stand around one of a row's keywords for the row to find
// anything there; a text in which no place of a keyword passes (or the
// text itself fails, for the gates that read the whole text) holds nothing
// the row would report, and its pattern does not run on it. Each gate is a
// condition that every finding of its rows meets, so it never hides one:
// where a row's pattern leaves room, the gate passes.
enum class Gate {
  // The row runs wherever a keyword stands.
  kNone,
  // A credential name: the run of name characters ([A-Za-z0-9_.$@-]) that
  // holds the keyword is followed, after one quote at most and blanks, by
  // "=", ":", "+" or ">".
  kNameSeparator,
  // The same run followed by a quote, blanks and "]" or "," (a subscript,
  // an argument) ...
  kQuotedName,
  // ... or by a quote (a name inside an attribute).
  kNameQuote,
  // A flag: the run of [A-Za-z0-9_-] that holds the keyword starts with
  // "-" and is followed by "=", a blank, a quote or a line end.
  kFlag,
  // A credential word, blanks ("is" or "was" between them), a quote at
  // most, and sixteen or more characters of a token.
  kWordThenToken,
  // A credential word, then on its line, 43 bytes on at most (or blanks
  // beyond), ":" or "=", blanks, a quote at most, and sixteen or more
  // characters of a token.
  kWordThenAssignedToken,
  // At least 24 characters of [A-Za-z0-9_-] just before the keyword.
  kLongRunBefore,
  // At least twelve letters or digits just after the keyword (a prefix).
  kAlnumAfter,
  // The text holds "=" (read from the text, not the keywords' places).
  kTextAssigns,
  // A line of the text starts, after blanks, with "ENV" or "set".
  kTextEnvLine,
  // The text holds "config" or "configure", blanks, "set" and a blank.
  kTextConfigSet,
};

// One rule. The pattern is RE2 syntax, compiled for bytes; its group named
// "secret" holds the characters that are replaced (the whole match when it
// has none), and with `kNamed` its group "name" the setting or flag name; a
// group "literal" that took part in the match (it may be empty) says the
// value stands where a bare word is text (`isSecretValue`), and a group
// "code" that matched a character says the value goes on as code (a call
// or an index after it: `os.environ[...]`).
//
// `keywords` are "|"-separated lower-case words: a text that holds none of
// them (in any letter case) never runs the rule's pattern. With `near`, the
// match must start within `kNearBytes` after one of the keywords on the same
// line: the format of a vendor whose tokens have no prefix of their own,
// told apart only by the vendor's name beside it ("Datadog API key: ...").
// `gate` narrows the texts the pattern runs on.
struct Rule {
  std::string_view id;
  std::string_view keywords;
  std::string_view pattern;
  ValueTest test = ValueTest::kFormat;
  bool near = false;
  Gate gate = Gate::kNone;
};

// Whether `gate` reads the whole text rather than the keywords' places.
[[nodiscard]] constexpr bool readsText(Gate gate) {
  return gate == Gate::kTextAssigns || gate == Gate::kTextEnvLine || gate == Gate::kTextConfigSet;
}

inline constexpr std::size_t kNearBytes = 80;

// The vendor formats and credential files (`formats.cpp`), then the values
// given to credential names (`named.cpp`): settings in every syntax, flags,
// headers, URLs. The matcher prefers the earlier row where two find the same
// bytes.
[[nodiscard]] std::span<const Rule> formatRules();
[[nodiscard]] std::span<const Rule> namedRules();

}  // namespace ostrivel::secrets
