// A planted-secret corpus carried through `sync export` on the real binary:
// no planted secret may survive anywhere in the transfer directory, and the
// redactions the manifest lists are exactly the planted kinds per file.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/tempdir.hpp"
#include "support/toml.hpp"

namespace ostrivel::codexsync {
namespace {

namespace fs = std::filesystem;
using ostrivel::testing::runOstrivel;
using ostrivel::testing::TempDir;

// A distinct body per planted token, so each can be looked for on its own.
std::string seededBody(std::size_t n, char seed) {
  std::string out;
  const std::string_view alphabet = "Q7wE2rT9yU4iO1pA8sD3fG6hJ5kL0zXcVbNm";
  std::uint32_t x = static_cast<unsigned char>(seed) * 2654435761U;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245U + 12345U;
    out += alphabet[(x >> 16) % alphabet.size()];
  }
  return out;
}

struct SyncCorpus {
  std::vector<std::string> secrets;  // none of these may survive
  std::vector<std::pair<std::string, std::string>> files;
  std::set<std::pair<std::string, std::string>> redactions;  // (path, rule)
};

SyncCorpus buildCorpus() {
  SyncCorpus c;
  const auto plant = [&](std::string s) {
    c.secrets.push_back(s);
    return s;
  };
  const std::string ghp = plant(std::string("gh") + "p_" + seededBody(36, 'a'));
  const std::string ghs = plant(std::string("gh") + "s_" + seededBody(36, 'b'));
  const std::string finePat = plant(std::string("github") + "_pat_" + seededBody(82, 'c'));
  const std::string xoxb = plant(std::string("xox") + "b-" + seededBody(30, 'd'));
  const std::string xoxc = plant(std::string("xox") + "c-" + seededBody(30, 'e'));
  const std::string xoxd =
      plant(std::string("xox") + "d-" + seededBody(20, 'f') + "%2F" + seededBody(8, 'g'));
  const std::string xapp = plant(std::string("xap") + "p-1-" + seededBody(30, 'h'));
  const std::string ant = plant(std::string("sk-") + "ant-api03-" + seededBody(40, 'i'));
  const std::string proj = plant(std::string("sk-") + "proj-" + seededBody(40, 'j'));
  const std::string plainOpenAI = plant(std::string("sk-") + seededBody(48, 'k'));
  const std::string live = plant(std::string("sk_") + "live_" + seededBody(24, 'l'));
  const std::string rlive = plant(std::string("rk_") + "live_" + seededBody(24, 'm'));
  const std::string test = plant(std::string("sk_") + "test_" + seededBody(24, 'n'));
  const std::string whsec = plant(std::string("whs") + "ec_" + seededBody(32, 'o'));
  const std::string atl = plant(std::string("ATA") + "TT3" + seededBody(60, 'p') + "=A1B2C3D4");
  const std::string glpat = plant(std::string("glp") + "at-" + seededBody(20, 'q'));
  const std::string akia = plant(std::string("AKI") + "AQ7WE2RT9YU4IO1PA");
  const std::string asia = plant(std::string("ASI") + "AZ8XC3VB6NM5LK0JH");
  const std::string ops = plant(std::string("ops") + "_" + seededBody(40, 'r'));
  const std::string pemBody = plant("MIIEpAIBAAKCAQEAplantedkeybody" + seededBody(20, 's'));
  const std::string pem = std::string("-----BEGIN RSA PRIVATE") + " KEY-----\n" + pemBody +
                          "\nline2\n-----END RSA PRIVATE KEY-----";
  const std::string pgpBody = plant("lQOYBF" + seededBody(40, 'u'));
  const std::string pgp = std::string("-----BEGIN PGP PRIVATE") + " KEY BLOCK-----\n\n" +
                          pgpBody + "\n=Ab1c\n-----END PGP PRIVATE KEY BLOCK-----";
  const std::string dbPw = plant("planted-db-pw-1");
  const std::string apiKey = plant("planted-api-key-2");
  const std::string jsonPw = plant("planted-json-pw-3");
  const std::string exportSecret = plant("planted-export-4");
  const std::string bytesPw = plant(
      "planted\xff"
      "bytes\xfe-5");

  c.files = {
      {"config.toml",
       "model = \"o3\"\n[mcp_servers.gh]\ncommand = \"npx\"\nenv = { GITHUB_PERSONAL_ACCESS_TOKEN "
       "= \"" +
           ghp + "\", LOG_LEVEL = \"info\" }\n[mcp_servers.db]\nenv = { \"DB_PASSWORD\" = '" +
           dbPw + "', HOST = \"localhost\" }\n[profile]\napi_key = \"" + apiKey + "\"\n"},
      {"codex-mcp.json", "{\"mcpServers\":{\"x\":{\"env\":{\"SLACK_BOT_TOKEN\":\"" + xoxb +
                             "\",\"DB_PASSWORD\": \"" + jsonPw + "\",\"MODE\":\"fast\"}}}}\n"},
      {"skills/deploy/SKILL.md",
       "# Deploy\nCall https://api.example.com/v1?key=" + ant + "&x=1 then check " + akia +
           ".\n\n```sh\nexport OPENAI_API_KEY=" + proj + "\nexport MY_SECRET=" + exportSecret +
           "\necho done\n```\n\n```yaml\nstripe: " + live + "\nwebhook: " + whsec + "\n```\n"},
      {"skills/deploy/config.yaml",
       "vault:\n  gitlab: " + glpat + "\n  atlassian: " + atl + "\n  op: \"" + ops + "\"\n"},
      {"prompts/edge.md", ghs + " at the start\nand at the end " + xoxd},
      {"prompts/bytes.md", "\xff" + finePat + "\xfe\nPASSWORD=" + bytesPw + "\nmodel = \"o3\"\n"},
      {"agent-memory/keys.md", pem + "\nslack " + xapp + " / " + xoxc + "\naws " + asia +
                                   "\nstripe " + test + " " + rlive + "\nopenai " + plainOpenAI +
                                   "\n" + pgp + "\n"},
      // Near misses only: this file must come through byte for byte.
      {"AGENTS.md",
       std::string("Short gh") + "p_abc and glued xgh" + "p_" + seededBody(36, 't') + " and AKI" +
           "Aabcdefghijklmnop.\nThe tokenizer splits words; the password is in the vault.\n" +
           "-----BEGIN RSA PRIVATE" + " KEY-----\nno end line here\n"},
  };
  // Under the names of the manifest's rules where one covers the secret,
  // else the table's own row id.
  c.redactions = {
      {"agent-memory/keys.md", "aws-access-key-id"},
      {"agent-memory/keys.md", "openai-api-key"},
      {"agent-memory/keys.md", "pgp-private-key-block"},
      {"agent-memory/keys.md", "private-key-block"},
      {"agent-memory/keys.md", "slack-token"},
      {"agent-memory/keys.md", "stripe-secret"},
      {"agent-memory/keys.md", "stripe-test-key"},
      {"codex-mcp.json", "named-value"},
      {"codex-mcp.json", "slack-token"},
      {"config.toml", "github-token"},
      {"config.toml", "named-value"},
      {"config.toml", "secret-setting"},
      {"prompts/bytes.md", "github-token"},
      {"prompts/bytes.md", "secret-setting"},
      {"prompts/edge.md", "github-token"},
      {"prompts/edge.md", "slack-token"},
      {"skills/deploy/SKILL.md", "anthropic-key"},
      {"skills/deploy/SKILL.md", "aws-access-key"},
      {"skills/deploy/SKILL.md", "named-value"},
      {"skills/deploy/SKILL.md", "openai-key"},
      {"skills/deploy/SKILL.md", "stripe-secret"},
      {"skills/deploy/SKILL.md", "stripe-webhook"},
      {"skills/deploy/config.yaml", "atlassian-api-token"},
      {"skills/deploy/config.yaml", "gitlab-pat"},
      {"skills/deploy/config.yaml", "op-service-account"},
  };
  return c;
}

TEST(CodexSyncCorpusTest, NoPlantedSecretSurvivesExport) {
  TempDir t;
  const SyncCorpus c = buildCorpus();
  for (const auto& [rel, content] : c.files) t.write("home/" + rel, content);
  const auto run = runOstrivel({"sync", "export", "--root", t / "home", "--out", t / "out"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("redactions: " + std::to_string(c.redactions.size()) +
                         " secret-looking values replaced with <REDACTED>\n"),
            std::string::npos)
      << run.out;

  // Every byte of the transfer directory, manifest included.
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(t / "out")) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ifstream f(entry.path(), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(f), {});
    for (const std::string& secret : c.secrets) {
      EXPECT_EQ(bytes.find(secret), std::string::npos)
          << entry.path() << " still holds a planted secret";
      // Nor a long piece of one (a match cut short would leave its tail).
      if (secret.size() >= 24) {
        EXPECT_EQ(bytes.find(secret.substr(secret.size() - 12)), std::string::npos)
            << entry.path() << " holds the tail of a planted secret";
      }
    }
  }
  EXPECT_EQ(files, c.files.size() + 1);

  auto manifest = base::parseJson(t.read("out/ostrivel-sync.json"));
  ASSERT_TRUE(manifest);
  std::set<std::pair<std::string, std::string>> got;
  for (const auto& r : (*manifest)["redactions"]) got.emplace(r["path"], r["rule"]);
  EXPECT_EQ(got, c.redactions);
  for (const auto& f : (*manifest)["files"]) {
    EXPECT_EQ(f.value("redacted", false), f["path"] != "AGENTS.md") << f["path"];
  }

  // Near misses untouched; only a secret's own characters go, so quotes and
  // the line after a secret setting stay as they were.
  EXPECT_EQ(t.read("out/files/AGENTS.md"), t.read("home/AGENTS.md"));
  EXPECT_EQ(t.read("out/files/prompts/bytes.md"),
            "\xff<REDACTED>\xfe\nPASSWORD=<REDACTED>\nmodel = \"o3\"\n");
  EXPECT_EQ(t.read("out/files/prompts/edge.md"),
            "<REDACTED> at the start\nand at the end <REDACTED>");
  // The files other programs read still parse.
  EXPECT_EQ(ostrivel::testing::tomlppError(t.read("out/files/config.toml")), "");
  const nlohmann::json mcp = ostrivel::testing::runPythonJson(
      t, "import json,sys\nprint(json.dumps(json.load(open(sys.argv[1]))))\n",
      {t / "out/files/codex-mcp.json"});
  EXPECT_EQ(mcp["mcpServers"]["x"]["env"]["MODE"], "fast");
  EXPECT_EQ(mcp["mcpServers"]["x"]["env"]["DB_PASSWORD"], "<REDACTED>");
  EXPECT_EQ(t.read("out/files/config.toml"),
            "model = \"o3\"\n[mcp_servers.gh]\ncommand = \"npx\"\nenv = { "
            "GITHUB_PERSONAL_ACCESS_TOKEN = \"<REDACTED>\", LOG_LEVEL = \"info\" }\n"
            "[mcp_servers.db]\nenv = { \"DB_PASSWORD\" = '<REDACTED>', HOST = \"localhost\" }\n"
            "[profile]\napi_key = \"<REDACTED>\"\n");
}

}  // namespace
}  // namespace ostrivel::codexsync
