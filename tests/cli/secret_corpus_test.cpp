// Credentials of every planted format, in every kind of place of a Claude
// Code home and a Codex home, run through each command that scrubs, shares
// or reports with the real binary: no planted secret may be found in any
// output tree or on any output stream. A survivor is named by its format, its
// place and the command that let it through. References and empty values
// planted beside them come out as they went in.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "secrets/literal_index.hpp"
#include "support/files.hpp"
#include "support/format_samples.hpp"
#include "support/planted_secrets.hpp"
#include "support/process.hpp"
#include "support/secretlint.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::cli {
namespace {

namespace fs = std::filesystem;
using ostrivel::testing::PlantedSecret;
using ostrivel::testing::readFile;
using ostrivel::testing::runOstrivel;
using ostrivel::testing::TempDir;
using ostrivel::testing::writeFile;

std::string jsonString(std::string_view text) {
  std::string out;
  base::JsonWriter w(out);
  w.string(text);
  return out;
}

// A TOML basic string.
std::string tomlString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool singleLine(const PlantedSecret& p) {
  return p.text.find('\n') == std::string::npos;
}

// The part of a URL-shaped format that stands as a server's address.
std::optional<std::string> urlOf(const PlantedSecret& p) {
  if (!singleLine(p) || p.assignment) return std::nullopt;
  for (const std::string_view scheme : {"postgres://", "mysql://", "https://"}) {
    const auto at = p.text.find(scheme);
    if (at == std::string::npos) continue;
    const auto end = p.text.find(' ', at);
    const std::string url = p.text.substr(at, end == std::string::npos ? end : end - at);
    if (url.find(p.secrets.front()) != std::string::npos) return url;
  }
  return std::nullopt;
}

struct CorpusPlant {
  std::string format, place, secret;
};

// The homes under test and every secret planted in them.
class SecretCorpus {
 public:
  explicit SecretCorpus(const fs::path& home) : home_(home) {}

  // The formats, each with secrets of its own for the place: the planted
  // set, then every row of the rule table by its sample's text with a fresh
  // secret of its shape (and what else the sample holds).
  std::vector<PlantedSecret> formatsFor() {
    std::vector<PlantedSecret> out = testing::plantedSecrets(++seed_);
    std::uint32_t n = 0;
    for (const testing::FormatSample& s : testing::kFormatSamples) {
      const std::optional<std::string> fresh = testing::freshSecret(s, seed_ * 1000 + ++n);
      // A row without one fails its own table test.
      if (!fresh) continue;
      PlantedSecret p{std::string(s.rule), testing::expandSample(s, *fresh), {*fresh}, true};
      while (p.text.ends_with('\n')) p.text.pop_back();
      for (const testing::FormatFound& f : s.also) p.secrets.emplace_back(f.bytes);
      out.push_back(std::move(p));
    }
    return out;
  }

  // Notes `p` as planted in `place`; returns its text.
  const std::string& plant(const std::string& place, const PlantedSecret& p) {
    for (const std::string& s : p.secrets) plants_.push_back({p.format, place, s});
    formatNames_.insert(p.format);
    places_.insert(place);
    return p.text;
  }

  // A text holding every format, each as a paragraph, and the references.
  std::string document(const std::string& place, std::string_view head = "") {
    std::string out(head);
    for (const PlantedSecret& p : formatsFor()) out += plant(place, p) + "\n\n";
    for (const std::string& text : testing::plantedNonSecrets()) out += text + "\n\n";
    return out;
  }

  void build() {
    buildClaude(home_ / ".claude");
    buildCodex(home_ / ".codex");
  }

  [[nodiscard]] const std::vector<CorpusPlant>& plants() const { return plants_; }
  [[nodiscard]] std::size_t formats() const { return formatNames_.size(); }
  [[nodiscard]] std::size_t places() const { return places_.size(); }

 private:
  void buildClaude(const fs::path& cc) {
    writeFile(cc / "CLAUDE.md", "# Global\n\n" + document("instruction"));
    writeFile(cc / "projects/-/memory/working-notes.md",
              "---\nname: working-notes\ndescription: notes kept while working\ntype: feedback\n"
              "---\n\n" +
                  document("memory"));
    writeFile(cc / "skills/demo/SKILL.md",
              "---\nname: demo\ndescription: a demo skill\n---\n\n" + document("skill body"));
    writeFile(cc / "skills/demo/reference.md", document("skill file"));
    writeFile(cc / "skills/demo/blob.bin",
              std::string("\x7f" "BIN\0\xff\xfe", 7) + document("skill binary file") +
                  std::string("\0\x80", 2));
    writeFile(cc / "agents/helper.md",
              "---\nname: helper\ndescription: helps\n---\n\n" + document("agent"));
    writeFile(cc / "agent-memory/helper/notes.md", document("agent memory"));
    writeFile(cc / "agent-memory/helper/state.bin",
              std::string("\0\x01", 2) + document("agent memory binary file"));
    writeFile(cc / "commands/deploy.md",
              "---\ndescription: deploy\n---\n\n" + document("command"));
    writeFile(cc / "hooks/pre-tool.sh", "#!/bin/sh\n" + document("hook"));
    // A plugin manifest with a server of its own, its variables literal.
    std::string pluginEnv;
    int n = 0;
    for (const PlantedSecret& p : formatsFor()) {
      pluginEnv += (n ? ", " : "") + jsonString("SETTING_" + std::to_string(n)) + ": " +
                   jsonString(plant("plugin manifest", p));
      ++n;
    }
    writeFile(cc / "plugins/marketplaces/mk/plugins/tools/.claude-plugin/plugin.json",
              R"({"name": "tools", "description": "plugin tools", "mcpServers": {"t": )"
              R"({"command": "npx", "env": {)" + pluginEnv + "}}}}");
    // Front matter keys besides the name and the description.
    std::string frontMatter = "---\nname: fm\ndescription: front matter\n";
    n = 0;
    for (const PlantedSecret& p : formatsFor()) {
      if (!singleLine(p)) continue;
      frontMatter += "note" + std::to_string(n++) + ": " + jsonString(plant("front matter", p)) + "\n";
    }
    writeFile(cc / "skills/fm/SKILL.md", frontMatter + "---\n\nFront matter only.\n");
    // A session transcript, one JSON record per line.
    std::string session;
    for (const PlantedSecret& p : formatsFor()) {
      session += R"({"type":"user","message":{"role":"user","content":)" +
                 jsonString(plant("session", p)) + "}}\n";
    }
    writeFile(cc / "projects/-home-me-app/0b6f1c2e-session.jsonl", session);
    writeFile(cc / "plugins/marketplaces/mk/plugins/tools/README.md", document("plugin file"));

    // settings.json: servers (env, args, url), keys with and without a
    // secret word, and the permission lists.
    std::string env, args, plain, secret, allow, servers;
    int i = 0;
    for (const PlantedSecret& p : formatsFor()) {
      env += (i ? ", " : "") + jsonString("SETTING_" + std::to_string(i)) + ": " +
             jsonString(plant("mcp env", p));
      ++i;
    }
    env += ", \"REF\": \"${DB_PASSWORD}\", \"EMPTY\": \"\"";
    i = 0;
    for (const PlantedSecret& p : formatsFor()) {
      args += (i++ ? ", " : "") + jsonString(plant("mcp args", p));
    }
    i = 0;
    for (const PlantedSecret& p : formatsFor()) {
      const auto url = urlOf(p);
      if (!url) continue;
      plant("mcp url", p);
      servers += ", " + jsonString("web" + std::to_string(i++)) + ": {\"type\": \"sse\", \"url\": " +
                 jsonString(*url) + "}";
    }
    i = 0;
    for (const PlantedSecret& p : formatsFor()) {
      plain += ", " + jsonString("note_" + std::to_string(i++)) + ": " +
               jsonString(plant("settings plain key", p));
    }
    i = 0;
    for (const PlantedSecret& p : formatsFor()) {
      secret += ", " + jsonString("apiToken_" + std::to_string(i++)) + ": " +
                jsonString(plant("settings secret key", p));
    }
    i = 0;
    for (const PlantedSecret& p : formatsFor()) {
      allow += (i++ ? ", " : "") + jsonString("Bash(" + plant("settings array", p) + ")");
    }
    std::string settingsEnv;
    i = 0;
    for (const PlantedSecret& p : formatsFor()) {
      settingsEnv += ", " + jsonString("VAR_" + std::to_string(i++)) + ": " +
                     jsonString(plant("settings env", p));
    }
    writeFile(cc / "settings.json",
              "{\"model\": \"sonnet\", \"enabledPlugins\": {\"tools@mk\": true},\n"
              "\"permissions\": {\"allow\": [" + allow + "]},\n"
              "\"env\": {\"LOG_LEVEL\": \"debug\"" + settingsEnv + "},\n"
              "\"mcpServers\": {\"svc\": {\"command\": \"npx\", \"args\": [" + args +
                  "], \"env\": {" + env + "}}" + servers + "}" + plain + secret + "}\n");
  }

  void buildCodex(const fs::path& cx) {
    writeFile(cx / "AGENTS.md", "# Codex\n\n" + document("codex instruction"));
    writeFile(cx / "prompts/deploy.md", document("codex prompt"));
    writeFile(cx / "skills/demo/SKILL.md",
              "---\nname: demo\ndescription: a demo skill\n---\n\n" + document("codex skill"));

    std::string toml = "model = \"gpt-5\"\n\n[mcp_servers.svc]\ncommand = \"npx\"\nargs = [";
    int i = 0;
    for (const PlantedSecret& p : formatsFor()) {
      if (!singleLine(p)) continue;
      toml += (i++ ? ", " : "") + tomlString(plant("codex config args", p));
    }
    toml += "]\n\n[mcp_servers.svc.env]\nREF = \"${DB_PASSWORD}\"\nEMPTY = \"\"\n";
    i = 0;
    for (const PlantedSecret& p : formatsFor()) {
      if (!singleLine(p)) continue;
      toml += "SETTING_" + std::to_string(i++) + " = " + tomlString(plant("codex config env", p)) +
              "\n";
    }
    i = 0;
    for (const PlantedSecret& p : formatsFor()) {
      const auto url = urlOf(p);
      if (!url) continue;
      plant("codex config url", p);
      toml += "\n[mcp_servers.web" + std::to_string(i++) + "]\nurl = " + tomlString(*url) + "\n";
    }
    writeFile(cx / "config.toml", toml);
  }

  fs::path home_;
  std::uint32_t seed_ = 0;
  std::vector<CorpusPlant> plants_;
  std::set<std::string> formatNames_;
  std::set<std::string> places_;
};

// Every string of a JSON document, base64 contents decoded, one per line.
void collectJson(const nlohmann::json& j, const std::string& key, std::string& out) {
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    out += s;
    out += '\n';
    if (key.ends_with("_base64")) {
      if (auto bytes = base::decodeBase64(s)) out += *bytes + "\n";
    }
  } else if (j.is_array()) {
    for (const auto& v : j) collectJson(v, key, out);
  } else if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) collectJson(it.value(), it.key(), out);
  }
}

// Every byte of every file under `root`, and what its JSON documents hold.
std::string treeText(const fs::path& root) {
  std::string out;
  if (!fs::exists(root)) return out;
  if (fs::is_regular_file(root)) {
    out = readFile(root);
    if (auto j = base::parseJson(out)) collectJson(*j, "", out);
    return out;
  }
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = readFile(e.path());
    out += bytes;
    out += '\n';
    if (e.path().extension() == ".json") {
      if (auto j = base::parseJson(bytes)) collectJson(*j, "", out);
    }
  }
  return out;
}

TEST(SecretCorpusTest, NoPlantedSecretSurvivesAnyCommand) {
  TempDir dir;
  const fs::path home = fs::path(dir.path()) / "home";
  SecretCorpus corpus(home);
  corpus.build();
  const std::string cc = (home / ".claude").string();
  const std::string cx = (home / ".codex").string();
  const fs::path out = fs::path(dir.path()) / "out";

  struct Step {
    std::string name;
    std::vector<std::string> args;
    fs::path tree;  // empty: only the streams
  };
  const fs::path bundle = out / "bundle.json";
  const std::vector<Step> steps = {
      {"scrub --mode auto",
       {"scrub", "--mode", "auto", "--in", bundle.string(), "--out", (out / "scrubbed.json").string()},
       out / "scrubbed.json"},
      {"migrate --scrub-org",
       {"migrate", "--from", "claude-code", "--to", "codex", "--src", cc, "--dst",
        (out / "migrated").string(), "--scrub-org", "Acme"},
       out / "migrated"},
      {"distill apply (claude)",
       {"distill", "apply", "--source", "claude", "--root", cc, "--out",
        (out / "distill-claude").string()},
       out / "distill-claude"},
      {"distill apply (codex)",
       {"distill", "apply", "--source", "codex", "--root", cx, "--out",
        (out / "distill-codex").string()},
       out / "distill-codex"},
      {"sync export", {"sync", "export", "--root", cx, "--out", (out / "codex-sync").string()},
       out / "codex-sync"},
      {"sync export-hub",
       {"sync", "export-hub", "--from", "claude-code", "--root", cc, "--out",
        (out / "hub-claude").string()},
       out / "hub-claude"},
      {"sync pull",
       {"sync", "pull", "--from", "codex", "--root", cx, "--hub", (out / "hub-codex").string()},
       out / "hub-codex"},
      {"doctor --support", {"doctor", "--support"}, {}},
  };

  fs::create_directories(out);
  const auto exported =
      runOstrivel({"export", "--from", "claude-code", "--root", cc, "--out", bundle.string(),
                   "--include-sessions"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;

  // Every planted secret in one index, so that each output is read once.
  secrets::LiteralIndex planted;
  for (const CorpusPlant& p : corpus.plants()) planted.add(p.secret);
  std::size_t survivors = 0;
  std::map<std::string, std::string> outputs;
  for (const Step& step : steps) {
    const auto r = runOstrivel(step.args, "", {{"HOME", home.string()}});
    ASSERT_EQ(r.exitCode, 0) << step.name << "\n" << r.err;
    const std::string text = r.out + "\n" + r.err + "\n" + treeText(step.tree);
    std::set<std::size_t> found;
    planted.scan(text, [&](std::size_t k) {
      found.insert(k);
      return false;
    });
    for (const std::size_t k : found) {
      const CorpusPlant& p = corpus.plants()[k];
      // The index ignores letter case; a survivor is the exact bytes.
      if (text.find(p.secret) == std::string::npos) continue;
      ++survivors;
      ADD_FAILURE() << "survivor: " << p.format << " in " << p.place << " through " << step.name;
    }
    outputs[step.name] = text;
  }
  // secretlint reads what each command wrote and printed (its files and
  // their JSON strings as one text) and finds nothing; over the homes that
  // were planted it finds plenty, so it did read them.
  const fs::path checked = fs::path(dir.path()) / "checked";
  int n = 0;
  for (const auto& [name, text] : outputs) {
    writeFile(checked / (std::to_string(n++) + ".txt"), testing::secretlintPlaceholders(text));
  }
  const testing::SecretlintRun lint = testing::runSecretlint(checked);
  ASSERT_TRUE(lint.ran) << lint.error;
  std::map<std::string, std::string> stepOf;
  n = 0;
  for (const auto& [name, text] : outputs) stepOf[std::to_string(n++) + ".txt"] = name;
  for (const std::string& f : lint.findings) {
    const std::string file = f.substr(0, f.find(':'));
    ADD_FAILURE() << "secretlint finds in the output of " << stepOf[file] << ": " << f;
  }
  const fs::path homeText = fs::path(dir.path()) / "planted";
  writeFile(homeText / "home.txt", treeText(home));
  const testing::SecretlintRun inHome = testing::runSecretlint(homeText);
  ASSERT_TRUE(inHome.ran) << inHome.error;
  EXPECT_GE(inHome.findings.size(), 20u) << "secretlint found too little in the planted homes";
  std::cout << "secret corpus: " << corpus.formats() << " formats, " << corpus.places()
            << " places, " << corpus.plants().size() << " planted secrets, " << steps.size()
            << " commands, " << survivors << " survivors\n";

  // The references planted beside the secrets come out as they went in
  // where the command keeps the text.
  for (const std::string name : {"scrub --mode auto", "distill apply (claude)", "sync export"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(outputs[name].find("${GITHUB_TOKEN}"), std::string::npos);
    EXPECT_NE(outputs[name].find("op://vault/db/password"), std::string::npos);
  }
  // The scrub report names the files it could not read as text (the binary
  // agent memory is dense with findings and dropped whole).
  EXPECT_NE(outputs["scrub --mode auto"].find("unread skills[0].files["), std::string::npos);
}

}  // namespace
}  // namespace ostrivel::cli
