#pragma once

// Judging a value, not only its name: what a credential-named setting, flag
// or parameter holds is a secret only when it is a literal of secret shape,
// never a number, a boolean, a reference to where the secret lives, code or
// a placeholder from documentation.

#include <string_view>

namespace ostrivel::secrets {

enum class NameKind {
  kNone,
  // password, passwd, pwd, pass, passphrase: short values count.
  kPassword,
  // token, secret, api key, auth, credential, private key, dsn, cookie...
  kSecret,
};

// What a name means, judged by its segments (split at "_", "-", ".", blanks
// and lower-to-upper case changes, compared in lower case): the credential
// word must be the name's last segment ("GITHUB_TOKEN", "db.password",
// "clientSecret"), or the one before a qualifier such as "value" or "data"
// ("client-key-data"). A word inside a segment counts for nothing
// ("includeCoAuthoredBy", "max_tokens", "bypass"), and neither does a name
// that goes on after the word ("apiKeyHelper", "token_url", "TOKEN_FILE").
// "key" counts only after a word that makes it a credential ("api",
// "secret", "private", "access", ...) or alone.
[[nodiscard]] NameKind nameKind(std::string_view name);

// Whether `value` (its quotes taken off) given to a name of `kind` is a
// secret. `literal` says it stood where a bare word is text, not code: in
// quotes, on a line of its own (.env, INI, YAML) or on a command line. A
// secret is not empty, not a number, boolean or null,
// not a reference ("${VAR}", "$VAR", "%VAR%", "os.environ[...]",
// "process.env.X", "op://...", "keychain:..."), not a path or URL, not a
// placeholder from documentation ("your-api-key", "xxxx", "<token>",
// "changeme", a type name), holds no blank, and is not code (a call, an
// index, a member access, a keyword such as "await"; outside a literal also
// a bare identifier). A password is then a secret from 4 characters on
// unless it is a code identifier; any other kind needs `looksRandom`.
// `quoted`: the value stood in quotes, where brackets are characters of
// the value, not a call or an index. A value in brackets is a placeholder
// unless what they hold looks random.
[[nodiscard]] bool isSecretValue(std::string_view value, NameKind kind, bool literal,
                                 bool quoted = false);

// What a command-line flag standing alone ("--api-key", "-password", no
// "=" and no value in it) names: the next argument is then its value.
[[nodiscard]] NameKind flagKind(std::string_view arg);

// Whether `value` looks like generated key material: at least 12
// characters, no blank, at least two kinds of character (lower, upper,
// digits, symbols) or a long run of hexadecimal digits, Shannon entropy of
// at least 3 bits a character, and not words joined by "_" or "-".
[[nodiscard]] bool looksRandom(std::string_view value);

}  // namespace ostrivel::secrets
