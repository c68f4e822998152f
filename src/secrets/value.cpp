#include "secrets/value.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace ostrivel::secrets {
namespace {

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isLower(c) || isUpper(c) || isDigit(c); }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }
char lower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// "GITHUB_TOKEN" -> github, token; "clientSecret" -> client, secret;
// "APIKey" -> api, key; "--api-key" -> api, key.
std::vector<std::string> segmentsOf(std::string_view name) {
  std::vector<std::string> out;
  std::string current;
  const auto flush = [&] {
    if (!current.empty()) out.push_back(std::move(current));
    current.clear();
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!isAlnum(c)) {
      flush();
      continue;
    }
    if (isUpper(c) && !current.empty()) {
      const char prev = name[i - 1];
      const bool nextLower = i + 1 < name.size() && isLower(name[i + 1]);
      if (isLower(prev) || isDigit(prev) || (isUpper(prev) && nextLower)) flush();
    }
    current += lower(c);
  }
  flush();
  return out;
}

bool oneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Segments that say how a credential is spelled, not what the setting is.
bool qualifier(std::string_view s) {
  return oneOf(s, {"value", "val", "b64", "base64", "data", "raw", "str", "string", "hex", "plain",
                   "plaintext", "literal", "base"});
}

bool passwordWord(std::string_view s) {
  return oneOf(s, {"password", "passwd", "pwd", "pass", "passphrase", "passcode", "pword"}) ||
         s.ends_with("password") || s.ends_with("passwd");
}

bool secretWord(std::string_view s) {
  return oneOf(s, {"token", "secret", "apikey", "auth", "credential", "credentials", "dsn",
                   "cookie", "privatekey", "secretkey", "accesskey", "authkey", "pat", "jwt",
                   "sig", "signature", "authtoken", "accesstoken", "refreshtoken", "bearer"}) ||
         s.ends_with("apikey") || s.ends_with("secret") || s.ends_with("authtoken") ||
         s.ends_with("accesstoken");
}

// The words that make a following "key" a credential.
bool keyOwner(std::string_view s) {
  return oneOf(s, {"api", "secret", "private", "access", "account", "master", "signing",
                   "encryption", "client", "license", "licence", "app", "service", "auth",
                   "subscription", "storage", "shared", "webhook", "admin", "deploy", "session",
                   "consumer", "integration", "sas", "ssh", "gpg", "pgp", "write", "read",
                   "ingest", "ingestion", "server", "root", "user", "personal", "project",
                   "hmac", "jwt", "cookie", "wallet", "mnemonic", "recovery", "backup"});
}

bool isNumber(std::string_view v) {
  std::size_t i = 0;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  if (v.substr(i).starts_with("0x") || v.substr(i).starts_with("0X")) {
    i += 2;
    // 32 hexadecimal digits and more are key material (an EVM private key
    // is "0x" and 64), not a number anyone writes.
    if (i == v.size() || v.size() - i >= 32) return false;
    return std::all_of(v.begin() + static_cast<std::ptrdiff_t>(i), v.end(), [](char c) {
      return isDigit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == '_';
    });
  }
  bool digits = false;
  bool dot = false;
  for (; i < v.size(); ++i) {
    const char c = v[i];
    if (isDigit(c)) {
      digits = true;
    } else if (c == '_' && digits) {
    } else if (c == '.' && !dot) {
      dot = true;
    } else if ((c == 'e' || c == 'E') && digits) {
      std::size_t j = i + 1;
      if (j < v.size() && (v[j] == '+' || v[j] == '-')) ++j;
      if (j == v.size()) return false;
      return std::all_of(v.begin() + static_cast<std::ptrdiff_t>(j), v.end(), isDigit);
    } else {
      return false;
    }
  }
  return digits;
}

bool isKeywordValue(std::string_view lowerValue) {
  return oneOf(lowerValue, {"true", "false", "yes", "no", "on", "off", "null", "nil", "none",
                            "undefined", "nan", "~"});
}

// Where a secret lives, not the secret.
bool isReference(std::string_view v, std::string_view lowerValue) {
  if (v.starts_with("${") || v.starts_with("$(") || v.starts_with("{{") ||
      v.starts_with("%(")) {
    return true;
  }
  if (v.size() > 1 && v[0] == '$' && (isAlnum(v[1]) || v[1] == '_' || v[1] == '{')) return true;
  if (v.size() > 2 && v.front() == '%' && v.back() == '%') return true;
  for (const std::string_view marker :
       {"os.environ", "os.getenv", "getenv(", "process.env", "import.meta.env", "env(", "env[",
        "env.", "op://", "keychain:", "vault:", "secret://", "secrets.", "ssm:", "arn:aws:",
        "file:", "cmd:", "exec:", "pass:", "gopass:", "bitwarden:", "doppler:", "keyring:"}) {
    if (lowerValue.starts_with(marker)) return true;
    if (marker.size() > 6 && contains(lowerValue, marker)) return true;
  }
  return false;
}

// The placeholders of documentation and of our own redactions. Generated
// key material may hold a short word by chance ("...fAkE...", "...ToDo..."):
// in a value that looks random only the marks no key has count.
bool isPlaceholder(std::string_view v, std::string_view lowerValue) {
  if (v.front() == '<' || v.back() == '>' || contains(v, "<REDACTED")) return true;
  if (v.front() == '[' && v.back() == ']') return true;
  if (std::all_of(v.begin(), v.end(), [&](char c) { return c == v.front(); })) return true;
  for (const std::string_view marker :
       {"xxxxxx", "redacted", "...", "***", "\xe2\x80\xa6", "%s", "%d", "%r", "{}", "{0}"}) {
    if (contains(lowerValue, marker)) return true;
  }
  if (!looksRandom(v)) {
    for (const std::string_view marker :
         {"your", "xxxx", "changeme", "change_me", "change-me", "example", "placeholder",
          "dummy", "sample", "replace", "insert", "todo", "fixme", "secret_here", "key_here",
          "key-here", "token_here", "token-here", "fake", "notreal", "not-a-real", "mytoken",
          "mysecret", "mypassword", "my_password", "my-password", "my-api-key", "my_api_key",
          "test-key", "test_key", "geheim", "passwort"}) {
      if (contains(lowerValue, marker)) return true;
    }
  }
  // A type or a word of the setting's own name given as its value, also
  // between marks ("-anonymous@", the password of anonymous FTP).
  std::string_view word = lowerValue;
  while (!word.empty() && !isAlnum(word.front())) word.remove_prefix(1);
  while (!word.empty() && !isAlnum(word.back())) word.remove_suffix(1);
  return oneOf(
      word,
      {"str", "string", "int", "integer", "bool", "boolean", "number", "any", "text", "secret",
       "secrets", "password", "passwd", "token", "tokens", "key", "apikey", "api_key", "required",
       "optional", "object", "bytes", "char", "unknown", "hidden", "masked", "empty", "default",
       "env", "environment", "prompt", "ask", "keyring", "keychain", "secretstr", "secretstring",
       // The passwords of documentation and tutorials ("postgresql://
       // user:pass@localhost", "guest:guest@").
       "pass", "pwd", "pw", "passw0rd", "p@ssw0rd", "p@ssword", "pass123", "password1",
       "password123", "secret123", "userpass", "mypass", "letmein", "qwerty", "admin", "root",
       "user", "username", "guest", "test", "postgres", "mysql", "foo", "bar", "foobar",
       "anonymous"});
}

bool isPathOrUrl(std::string_view v) {
  return v.starts_with("/") || v.starts_with("~/") || v.starts_with("./") ||
         v.starts_with("../") || contains(v, "://") || v.starts_with("\\\\") ||
         (v.size() > 2 && isAlnum(v[0]) && v[1] == ':' && (v[2] == '\\' || v[2] == '/'));
}

bool isIdentifier(std::string_view v) {
  if (v.empty() || isDigit(v[0])) return false;
  return std::all_of(v.begin(), v.end(), [](char c) { return isAlnum(c) || c == '_' || c == '$'; });
}

// An identifier as code names things with "_": snake_case, SCREAMING_CASE,
// "$var" (a line such as "password = user_password" is code, not text).
bool isCodeName(std::string_view v) {
  return isIdentifier(v) && (contains(v, "_") || v.front() == '$');
}

// Code, whatever stands around it: a call, an index, a member access, an
// operator word.
// Whether `word` (letters) reads as a word: one of three letters or more
// has a vowel ("Dmzb" is none), no five consonants in a row, and a long one
// a vowel in five letters at least ("Sehkqwmzxbrtpl" is none).
bool wordLike(std::string_view word) {
  const auto vowel = [](char c) {
    return std::string_view("aeiouyAEIOUY").find(c) != std::string_view::npos;
  };
  const auto vowels = static_cast<std::size_t>(std::count_if(word.begin(), word.end(), vowel));
  if (word.size() >= 3 && vowels == 0) return false;
  if (word.size() >= 6 && vowels * 5 < word.size()) return false;
  std::size_t run = 0;
  for (const char c : word) {
    run = vowel(c) ? 0 : run + 1;
    if (run >= 5) return false;
  }
  return true;
}

// Whether `part` (letters only) is words run together as code names them:
// capitalised or lower-case words, and acronyms of two to five capitals
// ("RSAPrivateKey", "ExtendedKeyUsageOID", "getAccessToken"), each
// `wordLike`.
bool camelWords(std::string_view part) {
  if (part.empty()) return false;
  for (std::size_t i = 0; i < part.size();) {
    std::size_t start = i;
    if (isUpper(part[i])) {
      std::size_t j = i;
      while (j < part.size() && isUpper(part[j])) ++j;
      const bool lowerNext = j < part.size() && isLower(part[j]);
      const std::size_t acronym = lowerNext ? j - i - 1 : j - i;
      if (acronym == 1 || acronym > 5) return false;
      start = i + acronym;
      if (!lowerNext) {
        i = j;
        continue;
      }
    }
    std::size_t k = start + 1;
    while (k < part.size() && isLower(part[k])) ++k;
    if (!wordLike(part.substr(start, k - start))) return false;
    if (k < part.size() && !isUpper(part[k])) return false;
    i = k;
  }
  return true;
}

bool isCodeWord(std::string_view v, std::string_view lowerValue);

bool isCode(std::string_view v, std::string_view lowerValue) {
  if (v.find_first_of("()[]{}") != std::string_view::npos) return true;
  if (v.back() == ';') return true;
  return isCodeWord(v, lowerValue);
}

// Whether `part` reads as a name: words in one case or capitalised words run
// together, each of three letters or more with a vowel ("config", "dbHost";
// not "YcmBXdFpd", nor "HE7Vo6nuO" with digits among its letters).
bool nameLike(std::string_view part) {
  if (part.empty()) return false;
  for (std::size_t i = 1; i + 1 < part.size(); ++i) {
    if (isDigit(part[i]) && !isDigit(part[i + 1]) && !isDigit(part[i - 1])) return false;
  }
  std::size_t from = 0;
  while (from <= part.size()) {
    const std::size_t end = std::min(part.find_first_of("_0123456789", from), part.size());
    const std::string_view piece = part.substr(from, end - from);
    const bool oneCase = std::none_of(piece.begin(), piece.end(), isUpper) ||
                         std::none_of(piece.begin(), piece.end(), isLower);
    if (!piece.empty() && !oneCase && !camelWords(piece)) return false;
    from = end + 1;
  }
  return true;
}

// Code by its words: an operator word, a member access.
bool isCodeWord(std::string_view v, std::string_view lowerValue) {
  for (const std::string_view word : {"await", "new", "yield", "function", "lambda", "async",
                                      "typeof", "require", "import", "return", "self", "this"}) {
    if (lowerValue == word) return true;
  }
  if (lowerValue.starts_with("self.") || lowerValue.starts_with("this.") ||
      lowerValue.starts_with("args.") || lowerValue.starts_with("config.") ||
      lowerValue.starts_with("settings.") || lowerValue.starts_with("options.") ||
      lowerValue.starts_with("opts.") || lowerValue.starts_with("params.") ||
      lowerValue.starts_with("req.") || lowerValue.starts_with("request.") ||
      lowerValue.starts_with("ctx.") || lowerValue.starts_with("context.")) {
    return true;
  }
  // a.b.c with identifier parts, none of them random: a member access.
  if (contains(v, ".") && !v.starts_with(".") && !v.ends_with(".")) {
    bool members = true;
    std::size_t from = 0;
    while (members && from <= v.size()) {
      const std::size_t dot = std::min(v.find('.', from), v.size());
      const std::string_view part = v.substr(from, dot - from);
      members = isIdentifier(part) && nameLike(part);
      from = dot + 1;
    }
    if (members) return true;
  }
  return false;
}

// A regular expression or a format string rather than a value: a group
// with an operator ("(?:", "(?P<"), a bracket class with a count or a
// repeat after it ("[0-9A-Fa-f]{1,4}", "[a-z]+"), or a named field of a
// format string ("{hex}:{hex}"). What a generator gives out has none of
// them ("[a-z]" may stand in a password; "]{1" and "(?:" hardly do).
bool isPattern(std::string_view v) {
  for (const std::string_view group : {"(?:", "(?P<", "(?=", "(?!", "(?<"}) {
    if (contains(v, group)) return true;
  }
  const std::size_t open = v.find('[');
  if (open != std::string_view::npos) {
    for (std::size_t close = v.find(']', open + 2); close != std::string_view::npos;
         close = v.find(']', close + 1)) {
      const char next = close + 1 < v.size() ? v[close + 1] : '\0';
      if (next == '+' || next == '*' ||
          (next == '{' && close + 2 < v.size() && isDigit(v[close + 2]))) {
        return true;
      }
    }
  }
  for (std::size_t brace = v.find('{'); brace != std::string_view::npos;
       brace = v.find('{', brace + 1)) {
    const std::size_t end = v.find('}', brace);
    if (end == std::string_view::npos) break;
    const std::string_view field = v.substr(brace + 1, end - brace - 1);
    if (field.size() >= 2 &&
        std::all_of(field.begin(), field.end(), [](char c) { return isLower(c) || c == '_'; })) {
      return true;
    }
  }
  return false;
}

double entropyBits(std::string_view v) {
  std::array<int, 256> counts{};
  for (const char c : v) ++counts[static_cast<unsigned char>(c)];
  double bits = 0;
  const auto n = static_cast<double>(v.size());
  for (const int k : counts) {
    if (k == 0) continue;
    const double p = k / n;
    bits -= p * std::log2(p);
  }
  return bits;
}

}  // namespace

NameKind nameKind(std::string_view name) {
  std::vector<std::string> segs = segmentsOf(name);
  if (segs.size() > 1 && qualifier(segs.back())) segs.pop_back();
  if (segs.empty()) return NameKind::kNone;
  const std::string& last = segs.back();
  if (passwordWord(last)) return NameKind::kPassword;
  if (secretWord(last)) return NameKind::kSecret;
  // A vendor's header "X-<Vendor>-Key" names its key.
  if (last == "key" &&
      (segs.size() == 1 || keyOwner(segs[segs.size() - 2]) || segs.front() == "x")) {
    return NameKind::kSecret;
  }
  return NameKind::kNone;
}

NameKind flagKind(std::string_view arg) {
  if (arg.size() < 3 || arg.front() != '-' || arg.find_first_of("= \t") != std::string_view::npos) {
    return NameKind::kNone;
  }
  return nameKind(arg);
}

bool looksRandom(std::string_view v) {
  if (v.size() < 12 || v.size() > 4096) return false;
  if (std::any_of(v.begin(), v.end(), isBlank)) return false;
  int lowers = 0;
  int uppers = 0;
  int digits = 0;
  for (const char c : v) {
    if (isLower(c)) {
      ++lowers;
    } else if (isUpper(c)) {
      ++uppers;
    } else if (isDigit(c)) {
      ++digits;
    }
  }
  const int kinds = (lowers > 0) + (uppers > 0) + (digits > 0);
  if (kinds < 2) return false;
  // Words joined by separators ("retry-policy-for-uploads",
  // "Users/Bob/Library", "getAccessToken") are names, not keys: each part
  // all in one case, or capitalised words run together. A camel-case name
  // may end in a short number ("defaultToConfig2").
  std::size_t tail = 0;
  while (tail < v.size() && isDigit(v[v.size() - 1 - tail])) ++tail;
  const bool camelName = v.find_first_of("_-./") == std::string_view::npos;
  if (digits == 0 || (camelName && static_cast<std::size_t>(digits) == tail && tail <= 3)) {
    bool words = true;
    std::size_t from = 0;
    while (words && from <= v.size()) {
      const std::size_t end = std::min(v.find_first_of("_-./0123456789", from), v.size());
      const std::string_view part = v.substr(from, end - from);
      const bool oneCase = std::none_of(part.begin(), part.end(), isUpper) ||
                           std::none_of(part.begin(), part.end(), isLower);
      const bool camel = camelWords(part);
      words = oneCase || camel;
      from = end + 1;
    }
    if (words) return false;
  }
  if (digits > 0 && lowers + uppers <= 2) return false;  // a date, a version, a number
  // A short key cannot reach the entropy of a long one.
  const double want = std::min(3.0, std::log2(static_cast<double>(v.size())) - 1.0);
  return entropyBits(v) >= want;
}

bool isSecretValue(std::string_view value, NameKind kind, bool literal, bool quoted) {
  if (kind == NameKind::kNone || value.empty() || value.size() > 4096) return false;
  if (std::any_of(value.begin(), value.end(), isBlank)) return false;
  // A value in brackets ("API_SECRET=[...]") is a placeholder unless what
  // the brackets hold is generated key material.
  if (value.size() > 2 && value.front() == '[' && value.back() == ']') {
    const std::string_view inner = value.substr(1, value.size() - 2);
    return looksRandom(inner) && isSecretValue(inner, NameKind::kSecret, true, true);
  }
  const std::string lowerValue = lowered(value);
  if (isNumber(value) || isKeywordValue(lowerValue)) return false;
  if (isReference(value, lowerValue) || isPlaceholder(value, lowerValue)) return false;
  // Base64 may start with "/"; a path is made of names.
  if ((isPathOrUrl(value) && !(value.front() == '/' && looksRandom(value))) ||
      value.back() == ':') {
    return false;
  }
  // In quotes, brackets are characters of the value (a generated Django
  // key holds "(" and "^"); a call or an index is no quoted text.
  if (quoted ? isCodeWord(value, lowerValue) : isCode(value, lowerValue)) return false;
  if (isPattern(value)) return false;
  if (isCodeName(value) && !looksRandom(value)) return false;
  // An identifier that names what it stands for ("challengePassword",
  // "_RSAPrivateKey", "CLIENT_AUTH") is a name, not a credential.
  if (isIdentifier(value.front() == '_' ? value.substr(1) : value) && nameLike(value)) {
    for (const std::string& seg : segmentsOf(value)) {
      if (passwordWord(seg) || secretWord(seg) || seg == "key") return false;
    }
  }
  if (!literal && isIdentifier(value) && !looksRandom(value)) return false;
  // Outside a literal, lower-case words joined by "-" or "_" are a name.
  if (!literal && std::all_of(value.begin(), value.end(),
                              [](char c) { return isLower(c) || c == '-' || c == '_'; })) {
    return false;
  }
  if (kind == NameKind::kPassword) return value.size() >= 4;
  return looksRandom(value);
}

}  // namespace ostrivel::secrets
