#pragma once

// The credential rules as data: one row per credential format or way of
// writing one down, read by the one matcher in `scanner.hpp`. Adding a
// format is one row here and one case in the table test.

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
struct Rule {
  std::string_view id;
  std::string_view keywords;
  std::string_view pattern;
  ValueTest test = ValueTest::kFormat;
  bool near = false;
};

inline constexpr std::size_t kNearBytes = 80;

// The vendor formats and credential files (`formats.cpp`), then the values
// given to credential names (`named.cpp`): settings in every syntax, flags,
// headers, URLs. The matcher prefers the earlier row where two find the same
// bytes.
[[nodiscard]] std::span<const Rule> formatRules();
[[nodiscard]] std::span<const Rule> namedRules();

}  // namespace ostrivel::secrets
