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
                   "plaintext", "literal"});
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
                   "ingest", "ingestion", "server", "root", "user", "personal", "project"});
}

bool isNumber(std::string_view v) {
  std::size_t i = 0;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  if (v.substr(i).starts_with("0x") || v.substr(i).starts_with("0X")) {
    i += 2;
    if (i == v.size()) return false;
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
  for (const std::string_view marker : {"xxxxxx", "redacted", "...", "***", "\xe2\x80\xa6"}) {
    if (contains(lowerValue, marker)) return true;
  }
  if (!looksRandom(v)) {
    for (const std::string_view marker :
         {"your", "xxxx", "changeme", "change_me", "change-me", "example", "placeholder",
          "dummy", "sample", "replace", "insert", "todo", "fixme", "secret_here", "key_here",
          "key-here", "token_here", "token-here", "fake", "notreal", "not-a-real", "mytoken",
          "mysecret", "mypassword", "my_password", "my-password", "my-api-key", "my_api_key",
          "test-key", "test_key"}) {
      if (contains(lowerValue, marker)) return true;
    }
  }
  // A type or a word of the setting's own name given as its value.
  return oneOf(lowerValue,
               {"str", "string", "int", "integer", "bool", "boolean", "number", "any", "text",
                "secret", "secrets", "password", "passwd", "token", "tokens", "key", "apikey",
                "api_key", "required", "optional", "object", "bytes", "char", "unknown",
                "hidden", "masked", "empty", "default", "env", "environment", "prompt", "ask",
                "keyring", "keychain", "secretstr", "secretstring"});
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
bool isCode(std::string_view v, std::string_view lowerValue) {
  if (v.find_first_of("()[]{}") != std::string_view::npos) return true;
  if (v.back() == ';') return true;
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
      members = isIdentifier(part) && !looksRandom(part);
      from = dot + 1;
    }
    if (members) return true;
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
  if (last == "key" && (segs.size() == 1 || keyOwner(segs[segs.size() - 2]))) {
    return NameKind::kSecret;
  }
  return NameKind::kNone;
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
  // all in one case, or capitalised words run together.
  if (digits == 0) {
    bool words = true;
    std::size_t from = 0;
    while (words && from <= v.size()) {
      const std::size_t end = std::min(v.find_first_of("_-./", from), v.size());
      const std::string_view part = v.substr(from, end - from);
      const bool oneCase = std::none_of(part.begin(), part.end(), isUpper) ||
                           std::none_of(part.begin(), part.end(), isLower);
      bool camel = !part.empty();
      for (std::size_t i = 1; camel && i < part.size(); ++i) {
        // An upper-case letter only ever starts a word of lower-case ones.
        if (isUpper(part[i]) && (isUpper(part[i - 1]) || i + 1 == part.size())) camel = false;
      }
      // And a word of three letters or more has a vowel ("Dmzb" is none).
      for (std::size_t i = 0; camel && i < part.size();) {
        std::size_t j = i + 1;
        while (j < part.size() && !isUpper(part[j])) ++j;
        const std::string_view word = part.substr(i, j - i);
        camel = word.size() < 3 || word.find_first_of("aeiouyAEIOUY") != std::string_view::npos;
        i = j;
      }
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

bool isSecretValue(std::string_view value, NameKind kind, bool literal) {
  if (kind == NameKind::kNone || value.empty() || value.size() > 4096) return false;
  if (std::any_of(value.begin(), value.end(), isBlank)) return false;
  const std::string lowerValue = lowered(value);
  if (isNumber(value) || isKeywordValue(lowerValue)) return false;
  if (isReference(value, lowerValue) || isPlaceholder(value, lowerValue)) return false;
  // Base64 may start with "/"; a path is made of names.
  if ((isPathOrUrl(value) && !(value.front() == '/' && looksRandom(value))) ||
      value.back() == ':') {
    return false;
  }
  if (isCode(value, lowerValue)) return false;
  if (isCodeName(value) && !looksRandom(value)) return false;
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
