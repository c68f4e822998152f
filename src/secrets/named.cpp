// Values given to a credential name, in every way a setting, a flag, a
// header or a URL writes one down. The patterns find candidates; the name and
// the value are judged in `value.cpp`, so "max_tokens: 4000" and
// "api_key=os.environ[...]" stay as they are.

#include "secrets/rules.hpp"

namespace ostrivel::secrets {
namespace {

// The table keeps one row per way of writing, however long its pattern.
// clang-format off

// A name that holds one of the credential words somewhere, with the word
// before it when a blank parts them ("API key", "public key"); `nameKind`
// then decides on its segments.
#define OSTRIVEL_CREDENTIAL_NAME \
  "(?P<name>(?i:(?:[A-Za-z]+ )?[A-Za-z0-9_.$@-]*(?:pass|pwd|secret|token|key|auth|credential|dsn|cookie|pat|jwt|sig|bearer)[A-Za-z0-9_.$@-]*))"
#define OSTRIVEL_NAMED_KEYWORDS "pass|pwd|secret|token|key|auth|credential|dsn|cookie|pat|jwt|sig|bearer"

constexpr Rule kNamedRules[] = {
    // A value in double or single quotes after "=", ":", ":=", "=>" or "+="
    // (JSON, YAML, TOML, INI, code, shell): only the text between the
    // quotes is the secret. Backslash escapes stay inside the value.
    {"named-value", OSTRIVEL_NAMED_KEYWORDS,
     OSTRIVEL_CREDENTIAL_NAME
     R"re(["']?[ \t]*(?:=|:=|=>|:|\+=)[ \t]*(?P<literal>")(?P<secret>(?:[^"\\\r\n]|\\[^\r\n])*)")re",
     ValueTest::kNamed, false, Gate::kNameSeparator},
    {"named-value", OSTRIVEL_NAMED_KEYWORDS,
     OSTRIVEL_CREDENTIAL_NAME
     R"re(["']?[ \t]*(?:=|:=|=>|:|\+=)[ \t]*(?P<literal>')(?P<secret>[^'\r\n]*)')re",
     ValueTest::kNamed, false, Gate::kNameSeparator},
    // A bare value on a line of its own (.env, shell, INI, YAML, a
    // properties file), up to a blank, a comma or a semicolon. A control
    // byte ends a bare value too, so one in a binary file ends with its text.
    {"named-value", OSTRIVEL_NAMED_KEYWORDS,
     R"re((?m)^[ \t]*(?:(?:export|set|setenv|local|readonly|declare|const|let|var)[ \t]+|-[ \t]+)?)re" OSTRIVEL_CREDENTIAL_NAME
     R"re(["']?[ \t]*(?:=|:)[ \t]*(?P<literal>)(?P<secret>[^\x00-\x20\x7f"'`#,;][^\x00-\x20\x7f"'`,;]*)(?P<code>[(\[]?))re",
     ValueTest::kNamed, false, Gate::kNameSeparator},
    // A TOML multi-line string holding one word, and braces that hold no
    // "=" (no TOML table): the word inside is the value.
    {"named-value", OSTRIVEL_NAMED_KEYWORDS,
     OSTRIVEL_CREDENTIAL_NAME
     R"re(["']?[ \t]*=[ \t]*(?P<literal>"""|''')\r?\n?(?P<secret>[^\s"'\\]+)\r?\n?(?:"""|'''))re",
     ValueTest::kNamed, false, Gate::kNameSeparator},
    {"named-value", OSTRIVEL_NAMED_KEYWORDS,
     R"re((?m)^[ \t]*(?:export[ \t]+)?)re" OSTRIVEL_CREDENTIAL_NAME
     R"re(["']?[ \t]*[=:][ \t]*\{(?P<literal>)(?P<secret>[^\s={}"']+)\}[ \t]*\r?$)re",
     ValueTest::kNamed, false, Gate::kNameSeparator},
    // The value indented on the line after its name (YAML). A line that is
    // a key of its own starts a nested mapping and is no value.
    {"named-value", OSTRIVEL_NAMED_KEYWORDS,
     R"re((?m)^[ \t]*)re" OSTRIVEL_CREDENTIAL_NAME
     R"re(["']?[ \t]*:[ \t]*\r?\n[ \t]+(?P<literal>)(?P<secret>[^\s#"'{\[|>&*!-]\S*)[ \t]*\r?$)re",
     ValueTest::kNamed, false, Gate::kNameSeparator},
    // The same assignment inside a longer text (prose, a JSON or TOML
    // string, an argument): the value up to a blank, a quote, a bracket, a
    // separator.
    {"named-value", OSTRIVEL_NAMED_KEYWORDS,
     OSTRIVEL_CREDENTIAL_NAME
     R"re([ \t]*(?:=|:)[ \t]*(?P<secret>[^\x00-\x20\x7f"'`,;(){}\[\]<>\\&]+)(?P<code>[(\[]?))re",
     ValueTest::kNamed, false, Gate::kNameSeparator},
    // The same forms inside a longer text (a permission rule, a JSON string):
    // braces that hold no "=", and the value indented on the next line.
    {"named-value", OSTRIVEL_NAMED_KEYWORDS,
     OSTRIVEL_CREDENTIAL_NAME R"re([ \t]*[=:][ \t]*\{(?P<secret>[^\s={}"']+)\})re",
     ValueTest::kNamed, false, Gate::kNameSeparator},
    {"named-value", OSTRIVEL_NAMED_KEYWORDS,
     OSTRIVEL_CREDENTIAL_NAME
     R"re([ \t]*:[ \t]*(?:\r?\n|\\n)[ \t]+(?P<secret>[^\s"'`,;(){}\[\]<>\\:#-][^\s"'`,;(){}\[\]<>\\:]*)(?:[ \t]*(?:$|[\r\n"'\\,;)])))re",
     ValueTest::kNamed, false, Gate::kNameSeparator},
    // A TOML multi-line string as a JSON string escapes it.
    {"named-value", OSTRIVEL_NAMED_KEYWORDS,
     OSTRIVEL_CREDENTIAL_NAME
     R"re([ \t]*=[ \t]*\\"\\"\\"(?:\\n)?(?P<secret>[^\s"'\\]+)(?:\\n)?\\"\\"\\")re",
     ValueTest::kNamed, false, Gate::kNameSeparator},
    // A command-line flag: "--password VALUE", "--api-key=VALUE".
    {"named-flag", OSTRIVEL_NAMED_KEYWORDS,
     R"re((?:^|[\s'"(=])(?P<name>--?(?i:[A-Za-z0-9_-]*(?:pass|pwd|secret|token|key|auth|credential|pat|jwt|bearer)[A-Za-z0-9_-]*))(?:=|[ \t]+)(?P<literal>["']?)(?P<secret>[^\s"'-][^\s"']*))re",
     ValueTest::kNamed, false, Gate::kFlag},
    // A credential flag and its value as two elements of an argument list
    // (["--api-key", "V"] in JSON, TOML or YAML flow style).
    {"named-flag", OSTRIVEL_NAMED_KEYWORDS,
     R"re((?P<name>["']--?(?i:[A-Za-z0-9_-]*(?:pass|pwd|secret|token|key|auth|credential|pat|jwt|bearer)[A-Za-z0-9_-]*)["'])[ \t]*,[ \t\r\n]*(?P<literal>["'])(?P<secret>[^\s"'\\-][^\s"'\\]*)["'])re",
     ValueTest::kNamed, false, Gate::kFlag},
    // The same two elements as items of a YAML block list.
    {"named-flag", OSTRIVEL_NAMED_KEYWORDS,
     R"re((?m)^[ \t]*-[ \t]+(?P<name>["']?--?(?i:[A-Za-z0-9_-]*(?:pass|pwd|secret|token|key|auth|credential|pat|jwt|bearer)[A-Za-z0-9_-]*)["']?)[ \t]*\r?\n[ \t]*-[ \t]+(?P<literal>["']?)(?P<secret>[^\s"'#-][^\s"']*)["']?[ \t]*\r?$)re",
     ValueTest::kNamed, false, Gate::kFlag},
    // Values given to credential names where a language or a file format
    // puts more between them: a typed declaration (Rust's `const API_KEY:
    // &str = "..."`, `apiKey: string = '...'`), an XML element ("<password>" in
    // Maven's settings.xml), a Dockerfile's "ENV NAME value", Windows'
    // "setx NAME value".
    {"named-value", OSTRIVEL_NAMED_KEYWORDS,
     OSTRIVEL_CREDENTIAL_NAME
     R"re([ \t]*:[ \t]*&?(?:'static[ \t]+)?(?:str|string|String|&str|Option<&str>)[ \t]*=[ \t]*(?P<literal>["'])(?P<secret>[^"'\\\r\n]*)["'])re",
     ValueTest::kNamed, false, Gate::kNameSeparator},
    {"named-value", OSTRIVEL_NAMED_KEYWORDS,
     R"re(<)re" OSTRIVEL_CREDENTIAL_NAME R"re(>(?P<literal>)[ \t]*(?P<secret>[^<>\s]+)[ \t]*</)re",
     ValueTest::kNamed, false, Gate::kNameSeparator},
    {"named-value", OSTRIVEL_NAMED_KEYWORDS,
     R"re((?m)^[ \t]*(?:ENV|setx|setenv|set(?:[ \t]+-[A-Za-z]+)+)[ \t]+(?P<name>[A-Za-z0-9_.-]+)[ \t]+(?P<literal>)["']?(?P<secret>[^\s"'=]+)["']?[ \t]*\r?$)re",
     ValueTest::kNamed, false, Gate::kTextEnvLine},
    // A value given to a name in a subscript ("app.config['SECRET_KEY'] =
    // '...'", "os.environ[\"API_KEY\"] = ..."), a call that takes the name and
    // then the value ("define('DB_PASSWORD', '...')", "setdefault(...)"), an
    // XML element named by its attribute ("<entry key=\"password\">").
    {"named-value", OSTRIVEL_NAMED_KEYWORDS,
     R"re(\[[ \t]*["'])re" OSTRIVEL_CREDENTIAL_NAME
     R"re(["'][ \t]*\][ \t]*(?:=|:=|\|\|=|\?\?=)[ \t]*(?P<literal>["'])(?P<secret>(?:[^"'\\\r\n]|\\[^\r\n])*)["'])re",
     ValueTest::kNamed, false, Gate::kQuotedName},
    {"named-value", OSTRIVEL_NAMED_KEYWORDS,
     R"re(\([ \t]*["'])re" OSTRIVEL_CREDENTIAL_NAME
     R"re(["'][ \t]*,[ \t]*(?P<literal>["'])(?P<secret>(?:[^"'\\\r\n]|\\[^\r\n])*)["'])re",
     ValueTest::kNamed, false, Gate::kQuotedName},
    {"named-value", OSTRIVEL_NAMED_KEYWORDS,
     R"re(<[A-Za-z][A-Za-z0-9:_.-]*[ \t][^<>]*?\b(?:key|name)=["'])re" OSTRIVEL_CREDENTIAL_NAME
     R"re(["'][^<>]*>(?P<literal>)[ \t]*(?P<secret>[^<>\s]+)[ \t]*</)re",
     ValueTest::kNamed, false, Gate::kNameQuote},
    // A credential word and the value after a blank, in prose ("the deploy
    // key is ...", "use token ... for the bot"): only a value that looks
    // generated. Not after "of": `for (const key of types_1.jtdForms)` is
    // a loop.
    {"generic-credential", "key|token|secret|passw|credential|creds",
     R"re((?i:\b(?:api[ _-]?key|key|token|secret|password|passwd|credentials?|creds)\b)(?:[ \t]+(?:is|was))?[ \t]+["'`]?(?P<secret>[A-Za-z0-9+/_~-][A-Za-z0-9+/_.~=-]{14,200}[A-Za-z0-9+/_~=-])(?:$|[\s"'`,;)\]}]))re",
     ValueTest::kRandom, false, Gate::kWordThenToken},
    // A credential word shortly before a colon or an equals sign, in prose
    // as much as in code ("Staging Zendesk access for the release bot:
    // ...", "RELEASE_BOT_ACCESS=..."), then a value that looks generated.
    // Names that hold the other words are judged by the named rules above.
    {"generic-credential", "key|token|secret|passw|pwd|auth|access|credential|creds",
     R"re((?m)(?i:\b(?:api[ _-]?key|key|keys|token|tokens|secret|secrets|password|passwd|pwd|auth|access|credentials?|creds)\b|(?:\b|_)(?:access|creds)(?:\b|_))[^\r\n:=]{0,40}?[ \t]*(?::|=)[ \t]*["'`]?(?P<secret>[A-Za-z0-9+/_~-][A-Za-z0-9+/_.~=-]{14,200}[A-Za-z0-9+/_~=-])(?:$|[\s"'`,;)\]}]))re",
     ValueTest::kRandom, false, Gate::kWordThenAssignedToken},
    // A credential parameter of a URL's query or fragment.
    {"url-credential-param", OSTRIVEL_NAMED_KEYWORDS,
     R"re([?&;#](?P<name>[A-Za-z0-9_.-]+)=(?P<literal>)(?P<secret>[^&#\s"'<>]+))re",
     ValueTest::kNamed, false, Gate::kTextAssigns},
    // The password between the user and the host, in a URL of any scheme.
    {"url-password", "://",
     R"re([A-Za-z][A-Za-z0-9+.-]*://[^\s/?#@:"'<>]*:(?P<secret>[^\s/?#@"'<>]+)@)re",
     ValueTest::kPassword},
    // A key given as a URL's user with no password ("https://<key>@o1.ingest.example.io/2",
    // as error trackers hand out their addresses): only a value of a key's length and
    // look, so "ssh://git@host" and "https://alice@host" stay.
    {"url-user-key", "://",
     R"re([A-Za-z][A-Za-z0-9+.-]*://(?P<secret>[A-Za-z0-9_-]{20,200})@[A-Za-z0-9])re",
     ValueTest::kRandom},
    // An authorization header with or without its scheme (Bearer, Basic,
    // Token, ApiKey, GenieKey, Splunk, ...), in a header line, a JSON or
    // TOML pair, nginx's "proxy_set_header Authorization".
    {"authorization-header", "authorization",
     R"re((?i)\b(?:proxy-)?authorization["']?(?:[ \t]*[:=][ \t]*|[ \t]+)["']?(?:[a-z][a-z0-9-]{1,20}[ \t]+)?(?P<secret>[^\s"',;():]+))re",
     ValueTest::kRandom},
    // Vendors' header names that hold no credential word.
    {"credential-header", "x-honeycomb-team|fastly-key|x-auth-key|x-tfe-token",
     R"re((?i)\b(?:x-honeycomb-team|fastly-key|x-auth-key)["']?[ \t]*[:=][ \t]*["']?(?P<secret>[^\s"',;():]+))re",
     ValueTest::kRandom},
    {"bearer-token", "bearer", R"re(\b[Bb]earer[ \t]+(?P<secret>[A-Za-z0-9._~+/-]{16,}=*))re",
     ValueTest::kRandom},
    // curl's user and password.
    {"curl-user-password", "-u|--user",
     R"re((?:^|[\s;|&(])(?:-u|--user)(?:[ \t]+|=)["']?[^\s:"']+:(?P<secret>[^\s"']+))re",
     ValueTest::kPassword},
    // A key as curl's user with an empty password, or as the password with
    // no user ("curl -u sk_...: https://api...").
    {"curl-user-password", "-u|--user",
     R"re((?:^|[\s;|&(])(?:-u|--user)(?:[ \t]+|=)["']?:(?P<secret>[^\s:"']+)(?:["']|\s|$))re",
     ValueTest::kRandom},
    {"curl-user-password", "-u|--user",
     R"re((?:^|[\s;|&(])(?:-u|--user)(?:[ \t]+|=)["']?(?P<secret>[^\s:"']+):(?:["']|\s|$))re",
     ValueTest::kRandom},
    // A credential name and its value after a tool's "config set" ("wp config
    // set DB_PASSWORD ...", "aws configure set aws_secret_access_key ...").
    {"named-value", OSTRIVEL_NAMED_KEYWORDS,
     R"re(\bconfig(?:ure)?[ \t]+set[ \t]+(?:--?[A-Za-z-]+[ \t]+)*)re" OSTRIVEL_CREDENTIAL_NAME
     R"re([ \t]+(?P<literal>["']?)(?P<secret>[^\s"'=-][^\s"']*))re",
     ValueTest::kNamed, false, Gate::kTextConfigSet},
};

// clang-format on

#undef OSTRIVEL_CREDENTIAL_NAME
#undef OSTRIVEL_NAMED_KEYWORDS

}  // namespace

std::span<const Rule> namedRules() {
  return kNamedRules;
}

}  // namespace ostrivel::secrets
