#pragma once

// Credentials of widely used formats, as people write them down, for tests
// that plant them and look for survivors. Each is built from a seed, so the
// same format planted in several places gives a distinct secret in each and a
// survivor names its place. Prefixes are split in the source so no scanner
// takes this file for a leak.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivel::testing {

struct PlantedSecret {
  std::string format;
  // The text as written (a line, a few lines for key blocks and values on
  // the next line), with no line feed at its end.
  std::string text;
  // The parts that must not survive anywhere.
  std::vector<std::string> secrets;
  // The text is a key and its value: it stands on a line of its own in a
  // file, not inside a longer value.
  bool assignment = false;
};

// `n` characters of `alphabet`, a stream of its own for each seed.
inline std::string seeded(std::size_t n, std::uint32_t seed,
                          std::string_view alphabet = "Q7wE2rT9yU4iO1pA8sD3fG6hJ5kL0zXcVbNm") {
  std::string out;
  std::uint32_t x = seed * 2654435761U + 0x9e3779b9U;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245U + 12345U;
    out += alphabet[(x >> 16) % alphabet.size()];
  }
  return out;
}

// Every format, its secrets drawn from `seed`.
inline std::vector<PlantedSecret> plantedSecrets(std::uint32_t seed) {
  std::uint32_t n = seed * 97;
  const auto s = [&](std::size_t len, std::string_view alphabet =
                                          "Q7wE2rT9yU4iO1pA8sD3fG6hJ5kL0zXcVbNm") {
    return seeded(len, ++n, alphabet);
  };
  const std::string hex = "0123456789abcdef";
  const std::string b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<PlantedSecret> out;
  const auto token = [&](std::string format, std::string secret, std::string before = "uses ",
                         std::string after = " for the bot") {
    out.push_back({std::move(format), before + secret + after, {secret}, false});
  };
  token("slack-bot-token", std::string("xox") + "b-1234567890-" + s(24));
  token("slack-user-token", std::string("xox") + "p-1234567890-" + s(24));
  token("slack-app-token", std::string("xap") + "p-1-A01-" + s(24));
  {
    const std::string path = "T0" + s(8) + "/B0" + s(8) + "/" + s(24);
    out.push_back({"slack-webhook-url",
                   std::string("post to https://hooks.slack") + ".com/services/" + path + " daily",
                   {path},
                   false});
  }
  token("gitlab-token", std::string("glp") + "at-" + s(20));
  token("npm-token", std::string("np") + "m_" + s(36));
  token("huggingface-token", std::string("h") + "f_" + s(34));
  token("google-api-key", std::string("AI") + "za" + s(35));
  token("sendgrid-key", std::string("S") + "G." + s(22) + "." + s(43));
  token("twilio-key", std::string("S") + "K" + s(32, hex));
  token("digitalocean-token", std::string("do") + "p_v1_" + s(64, hex));
  token("discord-bot-token", "MT" + s(24) + "." + s(6) + "." + s(38));
  token("jwt", std::string("ey") + "JhbGciOiJIUzI1NiJ9.ey" + "J" + s(30) + "." + s(43));
  {
    const std::string body = s(64, b64);
    out.push_back({"pem-private-key",
                   std::string("-----BEGIN RSA PRIVATE") + " KEY-----\nMIIE" + body +
                       "\n-----END RSA PRIVATE KEY-----",
                   {body},
                   false});
  }
  {
    const std::string body = s(70, b64);
    out.push_back({"openssh-private-key",
                   std::string("-----BEGIN OPENSSH PRIVATE") + " KEY-----\nb3Bl" + body +
                       "\n-----END OPENSSH PRIVATE KEY-----",
                   {body},
                   false});
  }
  {
    const std::string id = std::string("AK") + "IA" + s(16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
    const std::string secret = s(40, b64);
    out.push_back({"aws-key-pair", "aws " + id + " " + secret + " pair", {id, secret}, false});
  }
  {
    const std::string secret = s(40, b64);
    out.push_back(
        {"aws-secret-setting", "aws_secret_access_key = " + secret, {secret}, true});
  }
  {
    const std::string key = s(86, b64) + "==";
    out.push_back({"azure-account-key",
                   "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=" + key +
                       ";EndpointSuffix=core.windows.net",
                   {key},
                   false});
  }
  const auto url = [&](std::string format, std::string head, std::string tail) {
    const std::string pw = "Pw" + s(14);
    out.push_back({std::move(format), "connect " + head + pw + tail + " now", {pw}, false});
  };
  url("postgres-url-password", "postgres://admin:", "@db.internal:5432/app");
  url("mysql-url-password", "mysql://root:", "@127.0.0.1/app");
  url("https-url-password", "https://deploy:", "@git.example.com/repo.git");
  {
    const std::string key = s(32, "0123456789abcdef");
    out.push_back({"url-user-key", "dsn = \"https://" + key + "@o4412.ingest.example.io/7890\"",
                   {key}, false});
  }
  const auto param = [&](std::string format, std::string head) {
    const std::string value = s(28);
    out.push_back({std::move(format), "open https://api.example.com/v1/feed" + head + value,
                   {value}, false});
  };
  param("query-token", "?token=");
  param("query-api-key", "?api_key=");
  param("query-key", "?key=");
  param("query-apikey", "?apikey=");
  param("query-access-token", "?page=2&access_token=");
  {
    const std::string t = s(40);
    out.push_back({"authorization-bearer", "Authorization: Bearer " + t, {t}, false});
  }
  {
    const std::string t = s(32, b64) + "==";
    out.push_back({"authorization-basic", "curl -H 'Authorization: Basic " + t + "' x", {t}, false});
  }
  {
    const std::string t = s(36);
    out.push_back({"bearer-token", "send Bearer " + t + " with each call", {t}, false});
  }
  {
    const std::string pw = "Cu" + s(14);
    out.push_back({"curl-user-password", "curl -u ops:" + pw + " https://ci.example.com", {pw},
                   false});
  }
  {
    const std::string pw = "Yp" + s(14);
    out.push_back({"password-colon", "password: " + pw, {pw}, true});
  }
  {
    const std::string pw = "Se" + s(14);
    out.push_back({"secret-equals", "secret = " + pw, {pw}, true});
  }
  {
    const std::string pw = "Nx" + s(14);
    out.push_back({"password-next-line", "password:\n  " + pw, {pw}, true});
  }
  {
    const std::string pw = s(14);
    out.push_back({"token-braces", "TOKEN={" + pw + "}", {pw}, true});
  }
  {
    const std::string pw = "Ml" + s(18);
    out.push_back({"toml-multiline-secret", "api_secret = \"\"\"\n" + pw + "\n\"\"\"", {pw}, true});
  }
  // Vendor prefixes, webhook URLs that hold their secret in the path, key
  // material, credential files and command lines, and values with no
  // prefix beside their vendor's name.
  token("shopify-token", std::string("shp") + "at_" + s(32, hex));
  token("linear-key", std::string("lin") + "_api_" + s(40));
  token("vault-token", std::string("hv") + "s." + s(90));
  token("groq-key", std::string("gs") + "k_" + s(52));
  token("docker-token", std::string("dck") + "r_pat_" + s(27));
  token("tailscale-key", std::string("tsk") + "ey-auth-" + s(12) + "-" + s(24));
  {
    const std::string key = std::string("AGE-SECRET") + "-KEY-1" +
                            s(58, "QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L");
    out.push_back({"age-key", "# created: today\n" + key, {key}, false});
  }
  {
    const std::string t = s(68);
    out.push_back({"discord-webhook-url",
                   std::string("post to https://discord") + ".com/api/webhooks/123456789012345678/" +
                       t + " on release",
                   {t},
                   false});
  }
  {
    const std::string t = "123456789:" + s(35);
    out.push_back({"telegram-bot-url",
                   std::string("curl https://api.telegram") + ".org/bot" + t + "/sendMessage",
                   {t},
                   false});
  }
  {
    const std::string pw = "Nr" + s(14);
    out.push_back({"netrc", "machine api.example.com login deploy password " + pw, {pw}, false});
  }
  {
    const std::string pw = s(24, b64) + "==";
    out.push_back({"npmrc-auth", "_auth=" + pw, {pw}, true});
  }
  {
    const std::string pw = "My" + s(14);
    out.push_back({"mysql-password", "mysql -u root -p" + pw + " app < dump.sql", {pw}, false});
  }
  {
    const std::string pw = "Sp" + s(14);
    out.push_back({"sshpass", "sshpass -p " + pw + " ssh deploy@host", {pw}, false});
  }
  {
    const std::string pw = "Fl" + s(14);
    out.push_back({"password-flag", "mytool login --password " + pw + " --quiet", {pw}, false});
  }
  {
    const std::string pw = "Db" + s(10);
    out.push_back({"db-pass", "DB_PASS=" + pw, {pw}, true});
  }
  {
    const std::string id = std::string("AKI") + "A" + s(16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
    const std::string secret = s(40);
    out.push_back({"aws-configure",
                   "AWS Access Key ID [None]: " + id + "\nAWS Secret Access Key [None]: " + secret,
                   {id, secret},
                   false});
  }
  {
    const std::string t = s(40);
    out.push_back({"cloudflare-prose", "Cloudflare token for staging: " + t, {t}, false});
  }
  {
    const std::string k = s(32, hex);
    out.push_back({"datadog-script", "curl -H \"DD-API-KEY: " + k + "\" https://api.datadoghq.com",
                   {k}, false});
  }
  return out;
}

// References and values that are no secrets: each must come out as it went in.
inline std::vector<std::string> plantedNonSecrets() {
  return {
      "GITHUB_TOKEN=${GITHUB_TOKEN}",
      "password: op://vault/db/password",
      "see https://docs.example.com/guide?page=2#intro",
      "token:",
      "The key to this task is patience, and the basic idea is simple.",
  };
}

}  // namespace ostrivel::testing
