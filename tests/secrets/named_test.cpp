// Values given to credential names: the value is judged, not only the name,
// and only the secret's own characters are replaced.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "secrets/scanner.hpp"
#include "secrets/value.hpp"
#include "support/planted_secrets.hpp"

namespace ostrivel::secrets {
namespace {

std::string redacted(std::string_view text) {
  std::vector<secrets::SecretHit> hits;
  return Scanner::shared().redact(text, hits);
}

struct Redaction {
  std::string in, want;
};

// Each text redacts to what it wants, and a second pass changes nothing.
void expectRedacted(const std::vector<Redaction>& cases) {
  for (const Redaction& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redacted(c.in), c.want);
    EXPECT_EQ(redacted(c.want), c.want) << "a second pass changes nothing";
  }
}

TEST(SecretNames, KindsFollowTheNamesLastSegment) {
  struct Case {
    const char* name;
    NameKind want;
  };
  const Case cases[] = {
      {"password", NameKind::kPassword},
      {"DB_PASS", NameKind::kPassword},
      {"PGPASSWORD", NameKind::kPassword},
      {"db.password", NameKind::kPassword},
      {"--password", NameKind::kPassword},
      {"GITHUB_TOKEN", NameKind::kSecret},
      {"clientSecret", NameKind::kSecret},
      {"ANTHROPIC_API_KEY", NameKind::kSecret},
      {"apiKey", NameKind::kSecret},
      {"APIKey", NameKind::kSecret},
      {"_authToken", NameKind::kSecret},
      {"_auth", NameKind::kSecret},
      {"client-key-data", NameKind::kSecret},
      {"aws_secret_access_key", NameKind::kSecret},
      {"key", NameKind::kSecret},
      {"access_token", NameKind::kSecret},
      // Not credentials: the word inside another, a plural, a name that goes
      // on after the word, a key that is not a key to anything.
      {"max_tokens", NameKind::kNone},
      {"MAX_THINKING_TOKENS", NameKind::kNone},
      {"model_max_output_tokens", NameKind::kNone},
      {"includeCoAuthoredBy", NameKind::kNone},
      {"apiKeyHelper", NameKind::kNone},
      {"token_url", NameKind::kNone},
      {"GITHUB_TOKEN_FILE", NameKind::kNone},
      {"SESSION_COOKIE_SECURE", NameKind::kNone},
      {"bypass", NameKind::kNone},
      {"sort_key", NameKind::kNone},
      {"public_key", NameKind::kNone},
      {"client_id", NameKind::kNone},
      {"LOG_LEVEL", NameKind::kNone},
      {"MEMORY_FILE_PATH", NameKind::kNone},
      {"tokenizer", NameKind::kNone},
      {"oauth", NameKind::kNone},
      {"secret_key_base", NameKind::kSecret},
      {"X-Dreamfactory-Key", NameKind::kSecret},
      {"withCredentials", NameKind::kSecret},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nameKind(c.name), c.want);
  }
}

TEST(SecretNames, ValuesThatAreNoSecretStay) {
  const std::string random = testing::seeded(32, 3);
  EXPECT_TRUE(isSecretValue(random, NameKind::kSecret, false));
  EXPECT_TRUE(isSecretValue("hunter2hunter", NameKind::kPassword, true));
  for (const char* v : {"4000", "128000", "0x1f", "1e6", "true", "False", "null", "None",
                        "${GITHUB_TOKEN}", "$TOKEN", "%API_KEY%", "os.environ", "process.env.TOKEN",
                        "op://vault/item/field", "keychain:github", "your-api-key", "xxxxxxxxxxxx",
                        "<token>", "changeme", "str", "string", "/home/me/.token",
                        "~/bin/get-key.sh", "https://example.com/key", "auth.getAccessToken",
                        "self.api_key", "user_password", "getPassword", "API_KEY", "await",
                        "retry-policy-for-uploads", "sk-your-key-here", "<REDACTED>"}) {
    SCOPED_TRACE(v);
    EXPECT_FALSE(isSecretValue(v, NameKind::kSecret, false));
    EXPECT_FALSE(isSecretValue(v, NameKind::kPassword, false));
  }
  // Outside a literal a bare word is code; on a line of its own it is text.
  EXPECT_FALSE(isSecretValue("hunter2", NameKind::kPassword, false));
  EXPECT_TRUE(isSecretValue("hunter2", NameKind::kPassword, true));
}

TEST(SecretNames, OnlyTheSecretsCharactersAreReplaced) {
  const std::string t = testing::seeded(30, 7);
  const std::vector<Redaction> cases = {
      {"API_KEY=" + t + "\n", "API_KEY=<REDACTED>\n"},
      {"export GITHUB_TOKEN=\"" + t + "\"\n", "export GITHUB_TOKEN=\"<REDACTED>\"\n"},
      {"{\"api_key\": \"" + t + "\", \"n\": 1}", "{\"api_key\": \"<REDACTED>\", \"n\": 1}"},
      {"token = '" + t + "'\r\n", "token = '<REDACTED>'\r\n"},
      {"client = Client(api_key=\"" + t + "\", timeout=30)",
       "client = Client(api_key=\"<REDACTED>\", timeout=30)"},
      {"DB_PASS=hunter2hunter\n", "DB_PASS=<REDACTED>\n"},
      {"password: Tr0ub4dor&3\n", "password: <REDACTED>\n"},
      {"db:\n  password:\n    " + t + "\nnext: 1\n", "db:\n  password:\n    <REDACTED>\nnext: 1\n"},
      {"api_secret = \"\"\"\n" + t + "\n\"\"\"\n", "api_secret = \"\"\"\n<REDACTED>\n\"\"\"\n"},
      {"TOKEN={" + t + "}\n", "TOKEN={<REDACTED>}\n"},
      {"mytool --password " + t + " --verbose", "mytool --password <REDACTED> --verbose"},
      {"mytool --api-key=" + t, "mytool --api-key=<REDACTED>"},
      {"postgres://admin:hunter2@db:5432/app", "postgres://admin:<REDACTED>@db:5432/app"},
      {"https://x.example/a?token=" + t + "&page=2", "https://x.example/a?token=<REDACTED>&page=2"},
      {"Authorization: Bearer " + t, "Authorization: Bearer <REDACTED>"},
      {"curl -u ops:" + t + " https://ci", "curl -u ops:<REDACTED> https://ci"},
  };
  expectRedacted(cases);
}

// Ways of writing a credential down that put more than "=" or ":" between
// the name and the value, or that split them.
TEST(SecretNames, SpellingsBeyondNameAndValueAreFound) {
  const std::string t = testing::seeded(30, 11);
  const std::string pw = "YcmBXdFpd.HE7Vo6nuO";
  const std::vector<Redaction> cases = {
      {"DB_PASSWORD=" + pw + "\n", "DB_PASSWORD=<REDACTED>\n"},
      {"SECRET_KEY = 'django-insecure-4v(g^x2#k!q9z$w8@r+m)t5e&y7u0i-o3p=a6s1d'\n",
       "SECRET_KEY = '<REDACTED>'\n"},
      {"API_SECRET=[" + t + "]\n", "API_SECRET=<REDACTED>\n"},
      {"<server>\n  <id>nexus</id>\n  <password>" + pw + "</password>\n</server>\n",
       "<server>\n  <id>nexus</id>\n  <password><REDACTED></password>\n</server>\n"},
      {"proxy_set_header Authorization \"Basic " + t + "\";\n",
       "proxy_set_header Authorization \"Basic <REDACTED>\";\n"},
      {"Authorization: GenieKey " + t, "Authorization: GenieKey <REDACTED>"},
      {"{\"Authorization\": \"Token " + t + "\"}", "{\"Authorization\": \"Token <REDACTED>\"}"},
      {"X-Honeycomb-Team: " + t, "X-Honeycomb-Team: <REDACTED>"},
      {"Fastly-Key: " + t, "Fastly-Key: <REDACTED>"},
      {"\"args\": [\"-y\", \"@orbit/mcp\", \"--api-key\", \"" + t + "\"]",
       "\"args\": [\"-y\", \"@orbit/mcp\", \"--api-key\", \"<REDACTED>\"]"},
      {"args = ['--token', '" + t + "']", "args = ['--token', '<REDACTED>']"},
      {"ENV API_TOKEN " + t + "\n", "ENV API_TOKEN <REDACTED>\n"},
      {"setx OPENAI_API_KEY \"" + t + "\"\n", "setx OPENAI_API_KEY \"<REDACTED>\"\n"},
      {"const API_KEY: &str = \"" + t + "\";\n", "const API_KEY: &str = \"<REDACTED>\";\n"},
      {"production:\n  secret_key_base: " + t + "\n",
       "production:\n  secret_key_base: <REDACTED>\n"},
      {"PRIVATE_KEY=0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318\n",
       "PRIVATE_KEY=<REDACTED>\n"},
      {"Bash(./ops.sh Authorization: Basic " + t + ":*)",
       "Bash(./ops.sh Authorization: Basic <REDACTED>:*)"},
      {"Staging Zendesk access for the release bot: " + t + "\n",
       "Staging Zendesk access for the release bot: <REDACTED>\n"},
      {"Fastly token: " + t + "\n", "Fastly token: <REDACTED>\n"},
      // The credential word inside a longer name.
      {"RELEASE_BOT_ACCESS=" + t + "\n", "RELEASE_BOT_ACCESS=<REDACTED>\n"},
      {"prod_creds: " + t + "\n", "prod_creds: <REDACTED>\n"},
      // Prose with a blank between the word and the value.
      {"The staging deploy key is " + t + " until Friday.",
       "The staging deploy key is <REDACTED> until Friday."},
      {"use token " + t + " for the bot", "use token <REDACTED> for the bot"},
      // Subscripts, calls and XML attributes that name the value.
      {"app.config['SECRET_KEY'] = '" + t + "'\n", "app.config['SECRET_KEY'] = '<REDACTED>'\n"},
      {"os.environ[\"OPENAI_API_KEY\"] = \"" + t + "\"\n",
       "os.environ[\"OPENAI_API_KEY\"] = \"<REDACTED>\"\n"},
      {"define('DB_PASSWORD', '" + pw + "');\n", "define('DB_PASSWORD', '<REDACTED>');\n"},
      {"[Environment]::SetEnvironmentVariable(\"API_TOKEN\", \"" + t + "\", \"User\")",
       "[Environment]::SetEnvironmentVariable(\"API_TOKEN\", \"<REDACTED>\", \"User\")"},
      {"<entry key=\"password\">" + pw + "</entry>", "<entry key=\"password\"><REDACTED></entry>"},
      // Shells that set a variable without "=", a YAML list of flag and value.
      {"set -gx OPENAI_API_KEY " + t + "\n", "set -gx OPENAI_API_KEY <REDACTED>\n"},
      {"setenv API_TOKEN " + t + "\n", "setenv API_TOKEN <REDACTED>\n"},
      {"args:\n  - --api-key\n  - " + t + "\n", "args:\n  - --api-key\n  - <REDACTED>\n"},
      {"curl -u " + t + ": https://api.orbit.dev", "curl -u <REDACTED>: https://api.orbit.dev"},
      {"curl -u :" + t + " https://api.orbit.dev", "curl -u :<REDACTED> https://api.orbit.dev"},
      {"wp config set DB_PASSWORD " + pw + "\n", "wp config set DB_PASSWORD <REDACTED>\n"},
      {"HMAC_KEY=" + t + "\n", "HMAC_KEY=<REDACTED>\n"},
      {"The password is " + pw + "\n", "The password is <REDACTED>\n"},
      {"The airtable for prod is zmfjlcdr9jrchzpk6\n", "The airtable for prod is <REDACTED>\n"},
      {"\"args\": [\"--bearer\", \"" + t + "\"]", "\"args\": [\"--bearer\", \"<REDACTED>\"]"},
  };
  expectRedacted(cases);
}

TEST(SecretNames, CodeSettingsAndProseStayAsWritten) {
  for (const char* text : {
           "max_tokens: 4000\n",
           "response = client.create(model=m, max_tokens=4096, messages=msgs)\n",
           "client = Anthropic(api_key=os.environ[\"ANTHROPIC_API_KEY\"])\n",
           "const token = await auth.getAccessToken();\n",
           "token = request.headers.get(\"X-Token\")\n",
           "SESSION_COOKIE_SECURE = True\n",
           "Typography tokens: font families, sizes and weights.\n",
           "npx mcp-remote -u https://example.com/mcp\n",
           "model_max_output_tokens = 128000\n",
           "\"includeCoAuthoredBy\": false,\n",
           "\"apiKeyHelper\": \"~/bin/anthropic-key.sh\",\n",
           "MAX_THINKING_TOKENS=32000\n",
           "LOG_LEVEL=debug\n",
           "args = [\"--max-tokens=8000\", \"--token-file\", \"/run/secrets/t\"]\n",
           "https://docs.example.com/search?q=retry+policy&page=2\n",
           "<link href=\"https://fonts.googleapis.com/css2?family=Inter&display=swap\">\n",
           "password = getpass.getpass(\"Password: \")\n",
           "def login(user: str, password: str) -> Token:\n",
           "GITHUB_TOKEN=${GITHUB_TOKEN}\n",
           "password: op://vault/db/password\n",
           "token:\n",
           "The key to this task is patience, and the basic idea is simple.\n",
           "api_key = settings.ANTHROPIC_API_KEY\n",
           "if (!apiKey) throw new Error('missing key');\n",
           "export OPENAI_API_KEY=\"your-api-key\"\n",
           "password: \"<REDACTED>\"\n",
           // Found in public sources: an identifier, a ternary's branches,
           // the passwords of documentation.
           "    withCredentials: defaultToConfig2,\n",
           "const status = exp.passed ? \"pass\" : \"fail\";\n",
           "DATABASE_URL=postgresql://user:pass@localhost:5432/app\n",
           "mongodb://user:password@localhost:27017\n",
           "amqp://guest:guest@localhost:5672/\n",
           "config.db.password = settings.secrets.dbPassword\n",
           "API_SECRET=[value]\n",
           "ldapsearch -x -W -D cn=admin\n",
           "docker login -u ci --password-stdin registry.orbit.dev\n",
           "curl -b cookies.txt https://app.orbit.dev\n",
           "The access token: see the section on rotation below.\n",
           "key: retry-policy-for-uploads\n",
           // A pattern or a format string under a name that ends in "PAT"
           // (urllib3), the German documentation's password (urllib), the
           // password of anonymous FTP (Perl's Net::FTP).
           "HEX_PAT = \"[0-9A-Fa-f]{1,4}\"\n",
           "LS32_PAT = \"(?:{hex}:{hex}|{ipv4})\".format(hex=HEX_PAT, ipv4=IPV4_PAT)\n",
           "TOKEN_RE = \"[A-Za-z0-9_]+\"\n",
           "user='klem', passwd='geheim$parole')\n",
           "      $pass = '-anonymous@'\n",
           "    for (const key of types_1.jtdForms) {\n",
           "access_log: /var/log/nginx/access.log\n",
           "ACCESS_CONTROL_ALLOW_ORIGIN=https://app.orbit.dev\n",
           "creds_file = os.path.expanduser(\"~/.config/orbit/creds.json\")\n",
           "fields = [\"username\", \"password\", \"email\"]\n",
           "password = os.getenv(\"DB_PASSWORD\", \"\")\n",
           "the key is stored in the keychain, the token in the environment\n",
           "args:\n  - --api-key\n  - ${ORBIT_API_KEY}\n",
           "cd \"$(pwd)/build\" && pwd\n",
           "curl -u alice: https://x.orbit.dev\n",
           "unzip -p release.zip VERSION\n",
           "git config set user.name alice\n",
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(redacted(text), text);
  }
}

}  // namespace
}  // namespace ostrivel::secrets
