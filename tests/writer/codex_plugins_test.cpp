/*
 * Checks how plugins and hooks become a local Codex marketplace. Hooks are first gathered into one
 * generated plugin made of their scripts, a hooks.json and a smoke test script;
 * codexPluginsForBundle adds it to the bundle's own plugins, and writeCodexPlugins puts out their
 * files and manifests, the marketplace list and the entries in config.toml. Several tests run the
 * results with bash and python3, including its tomllib module, so these must be installed. Plugin
 * slugs tie directories, the list and config keys together, so changing how one is formed affects
 * many expectations.
 */
#include "writer/codex_plugins.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/shell.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::writer {
namespace {

using ostrivel::testing::modeOf;

using testing::TempDir;

// Relative to the target root and ending in a slash, so tests append file names directly. In `dir
// / kHookDir + "x"` the slash operator binds first, which makes the whole path before the suffix
// is added.
const std::string kHookDir = "kestrove-marketplace/plugins/kestrove-imported-hooks/";

using ostrivel::testing::shell;

// Needs a path without a single quote, since one inside would end the quoting early.
std::string singleQuoted(const std::string& path) {
  return "'" + path + "'";
}

schema::Hook pluginHook(std::string name, std::string event, std::string language,
                        std::string body = "", std::string id = "") {
  schema::Hook h;
  // Must run before the name is moved from below. The default ID also gives each hook something to
  // fall back on when its name slugs to nothing.
  h.ID = id.empty() ? "hook-" + name : id;
  h.Name = std::move(name);
  h.Event = std::move(event);
  h.Language = std::move(language);
  h.Body = std::move(body);
  // A fixed matcher on every hook lets a later test show that it does not reach hooks.json.
  h.Matcher = "Bash";
  return h;
}

schema::Plugin pluginWithFiles(std::string name, std::vector<schema::PluginFile> files) {
  schema::Plugin p;
  // Built before the move on the next line, which leaves `name` without a dependable value.
  p.ID = "plugin-" + name;
  p.Name = std::move(name);
  p.Enabled = true;
  p.Files = std::move(files);
  return p;
}

nlohmann::json readPluginJson(const TempDir& dir, const std::string& rel) {
  auto j = base::parseJson(dir.read(rel));
  // Bad JSON marks the test as failed but does not end it; the caller then gets null, and the
  // empty result is never dereferenced.
  EXPECT_TRUE(j.has_value()) << rel;
  return j ? *j : nlohmann::json();
}

// ---- Hook scripts and commands ----

TEST(CodexHookScripts, FileNameAndCommandTable) {
  struct Case {
    const char* name;
    const char* id;
    const char* language;
    const char* file;
    const char* command;
  };
  // A plain extension is kept with its case, and the stem is slugged; otherwise the language picks
  // one. The language also decides the runner ahead of the extension, so lint.sh in python runs
  // with python3. Matching is case sensitive: "Bash" is not "bash" and ends up with the python
  // default. In "a.b/c" the last dot is not in the final path part, so there is no extension. A
  // name of just ".sh" has an empty stem, and the ID takes its place.
  const Case cases[] = {
      {"pre_tool.sh", "", "bash", "pre-tool.sh", "bash ./hooks/pre-tool.sh"},
      {"Notify Me", "", "bash", "notify-me.sh", "bash ./hooks/notify-me.sh"},
      {"hooks/x.PY", "", "", "hooks-x.PY", "python3 ./hooks/hooks-x.PY"},
      {"check", "", "node", "check.js", "node ./hooks/check.js"},
      {"check", "", "javascript", "check.js", "node ./hooks/check.js"},
      {"check", "", "python", "check.py", "python3 ./hooks/check.py"},
      {"check", "", "Bash", "check.py", "python3 ./hooks/check.py"},
      {"lint.sh", "", "python", "lint.sh", "python3 ./hooks/lint.sh"},
      {".sh", "hook-Guard", "sh", "hook-guard.sh", "bash ./hooks/hook-guard.sh"},
      {"a.b/c", "", "sh", "a-b-c.sh", "bash ./hooks/a-b-c.sh"},
      // Names whose "extension" would reach the shell are slugged whole.
      {"x.sh;curl evil|sh", "", "bash", "x-sh-curl-evil-sh.sh",
       "bash ./hooks/x-sh-curl-evil-sh.sh"},
      {"run.s$(id)", "", "", "run-s-id.py", "python3 ./hooks/run-s-id.py"},
      {"a.b c", "", "node", "a-b-c.js", "node ./hooks/a-b-c.js"},
      {"x.`reboot`", "", "sh", "x-reboot.sh", "bash ./hooks/x-reboot.sh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty id column means the stand-by ID hook-x, which no expected name contains, so it
    // would be noticed if it were used without need.
    const schema::Hook h = pluginHook(c.name, "Stop", c.language, "", c.id[0] ? c.id : "hook-x");
    EXPECT_EQ(hookScriptFilename(h), c.file);
    EXPECT_EQ(hookCommand(h), c.command);
  }
}

TEST(CodexHookScripts, LongNamesFitOneFileName) {
  // An extension that would not fit beside the slug is slugged with the
  // stem; one that fits stays, however long.
  const std::string longExt(250, 'e');
  const std::string folded =
      hookScriptFilename(pluginHook("x." + longExt, "Stop", "sh", "", "hook-x"));
  // The slug is cut to 200 characters: "x-", 181 times "e", a dash and 16 more characters. With
  // ".sh" from the language that makes 203, below the 255 bytes that common file systems allow for
  // one name.
  EXPECT_TRUE(folded.starts_with("x-" + longExt.substr(0, 181) + "-")) << folded;
  EXPECT_TRUE(folded.ends_with(".sh"));
  EXPECT_EQ(folded.size(), 203u);
  // Forty characters still fit, so the extension stays whole and no ".sh" is added.
  EXPECT_EQ(hookScriptFilename(pluginHook("x." + std::string(40, 'e'), "Stop", "sh", "", "hook-x")),
            "x." + std::string(40, 'e'));
  const schema::Hook longStem =
      pluginHook(std::string(300, 's') + ".sh", "Stop", "sh", "", "hook-x");
  // A long stem meets the same limit: 300 characters shrink to 200, and the extension of 3 is
  // added after the cut.
  EXPECT_EQ(hookScriptFilename(longStem).size(), 203u);
  EXPECT_TRUE(hookScriptFilename(longStem).ends_with(".sh"));
}

// A hook's name must not change what the shell runs: the command in
// hooks.json runs the one script and nothing else.
TEST(CodexHookScripts, HostileNameRunsOnlyTheScript) {
  TempDir dir;
  schema::List<schema::Hook> hooks;
  // Each name holds a command that would create a file if the shell saw it, and each body prints
  // its own marker, so the test can tell the script's run from anything extra.
  hooks.push_back(pluginHook("a.sh;touch PWNED;x", "PreToolUse", "bash", "echo ran-hook\n"));
  hooks.push_back(pluginHook("b.$(touch PWNED2)", "PreToolUse", "python", "print('ran-py')\n"));
  TargetRoot t(dir.path(), WriteOptions{});
  ASSERT_TRUE(writeCodexPlugins(t, {codexHookPlugin(hooks)}).has_value());
  const nlohmann::json hj = readPluginJson(dir, kHookDir + "hooks/hooks.json");
  std::string outputs;
  for (const auto& group : hj["hooks"]["PreToolUse"]) {
    const std::string cmd = group["hooks"][0]["command"].get<std::string>();
    // The commands name scripts as ./hooks/..., so they work only from the plugin directory.
    const ostrivel::testing::ShellResult r =
        shell("cd " + singleQuoted(dir / kHookDir) + " && " + cmd);
    EXPECT_EQ(r.status, 0) << cmd << "\n" << r.out;
    outputs += r.out;
  }
  // Comparing the joined output exactly shows that both scripts ran once, in hook order, and that
  // nothing else printed.
  EXPECT_EQ(outputs, "ran-hook\nran-py\n");
  // A stray touch would have used the directory the command ran in, so the files are looked for
  // there.
  EXPECT_FALSE(dir.exists(kHookDir + "PWNED"));
  EXPECT_FALSE(dir.exists(kHookDir + "PWNED2"));
}

TEST(CodexHookScripts, HookPluginFilesAndHooksJson) {
  schema::List<schema::Hook> hooks;
  hooks.push_back(pluginHook("guard.sh", "PreToolUse", "bash", "echo ${CLAUDE_PLUGIN_ROOT}\n"));
  // An empty event has no key to be filed under, so hooks.json puts this hook under "unknown".
  hooks.push_back(pluginHook("notify", "", "python", "print(1)\n"));
  hooks.push_back(pluginHook("audit", "PreToolUse", "node", "1;\n"));
  const schema::Plugin p = codexHookPlugin(hooks);
  EXPECT_EQ(p.ID, "plugin-kestrove-imported-hooks");
  EXPECT_EQ(p.Name, "kestrove-imported-hooks");
  EXPECT_EQ(p.Version, "0.0.0-kestrove");
  EXPECT_TRUE(p.Enabled);
  EXPECT_EQ(p.Manifest, nlohmann::json::parse(R"({"name": "kestrove-imported-hooks",
      "version": "0.0.0-kestrove", "description": "Ostrivel imported Claude Code global hooks.",
      "author": {"name": "Ostrivel"}})"));
  std::vector<std::string> paths, modes;
  for (const auto& f : p.Files) {
    paths.push_back(f.Path);
    modes.push_back(f.Mode);
  }
  // Scripts come first in hook order, then hooks.json, then the smoke test. The index 3 used below
  // for hooks.json counts on exactly three hooks.
  EXPECT_EQ(paths, (std::vector<std::string>{"hooks/guard.sh", "hooks/notify.py", "hooks/audit.js",
                                             "hooks/hooks.json", "scripts/smoke-test-hooks.sh"}));
  // Everything that is run is marked exec; hooks.json, which is only read, has an empty mode.
  EXPECT_EQ(modes, (std::vector<std::string>{"exec", "exec", "exec", "", "exec"}));
  // The reference to the plugin root is still in place here because it is replaced when the plugin
  // is written, not when it is built.
  EXPECT_EQ(p.Files[0].Content, "echo ${CLAUDE_PLUGIN_ROOT}\n") << "the body is carried as it is";
  const std::string& hooksJson = p.Files[3].Content;
  EXPECT_TRUE(hooksJson.ends_with("}\n"));
  // The extra pair of braces makes a one-element array around the object; without it the group
  // would hold the object itself.
  const auto g = [](const char* cmd) {
    return nlohmann::json{{"hooks", {{{"type", "command"}, {"command", cmd}, {"timeout", 10}}}}};
  };
  // Hooks sharing an event are collected under one key in their original order, guard before
  // audit, even though notify stood between them. Comparing parsed JSON leaves the order of object
  // keys out of the check.
  EXPECT_EQ(
      nlohmann::json::parse(hooksJson),
      (nlohmann::json{{"description", "Ostrivel imported Claude Code global hooks"},
                      {"hooks",
                       {{"PreToolUse", {g("bash ./hooks/guard.sh"), g("node ./hooks/audit.js")}},
                        {"unknown", {g("python3 ./hooks/notify.py")}}}}}));
  EXPECT_EQ(hooksJson.find("Bash"), std::string::npos) << "the matcher is not carried";
}

TEST(CodexHookScripts, HooksWhoseNamesSlugAlikeKeepTheirOwnScripts) {
  schema::List<schema::Hook> hooks;
  // All three names slug to pre-tool.sh. Without distinct names the later scripts would replace or
  // be dropped for the first, and several hooks would run the same body.
  hooks.push_back(pluginHook("pre_tool.sh", "PreToolUse", "bash", "echo one\n"));
  hooks.push_back(pluginHook("pre-tool.sh", "PreToolUse", "bash", "echo two\n"));
  hooks.push_back(pluginHook("pre tool.sh", "PreToolUse", "bash", "echo three\n"));
  // The first hook keeps the plain name, and the others get a number from 2 upward, placed before
  // the extension so that the file type stays readable.
  EXPECT_EQ(hookScriptFilenames(hooks),
            (std::vector<std::string>{"pre-tool.sh", "pre-tool-2.sh", "pre-tool-3.sh"}));
  const schema::Plugin p = codexHookPlugin(hooks);
  // Stops the test before Files[3] is read from a list that is too short.
  ASSERT_GE(p.Files.size(), 4u);
  EXPECT_EQ(p.Files[1].Path, "hooks/pre-tool-2.sh");
  EXPECT_EQ(p.Files[1].Content, "echo two\n");
  const auto json = nlohmann::json::parse(p.Files[3].Content);
  // The command has to use the numbered name as well, or the third hook would start the first
  // hook's script.
  EXPECT_EQ(json["hooks"]["PreToolUse"][2]["hooks"][0]["command"], "bash ./hooks/pre-tool-3.sh");
}

TEST(CodexHookScripts, GeneratedScriptsPassBashAndTheSmokeTestRunsNoHook) {
  TempDir dir;
  schema::List<schema::Hook> hooks;
  // Run as a hook, this script and the next would each leave a .ran file beside themselves, so a
  // missing file proves that the smoke test did not execute them.
  hooks.push_back(pluginHook("good.sh", "PreToolUse", "bash", "#!/bin/bash\ntouch \"$0.ran\"\n"));
  hooks.push_back(pluginHook("ok", "Stop", "python", "open(__file__ + '.ran', 'w')\n"));
  // The txt extension is kept, which gives the smoke test a file that it has no syntax check for.
  hooks.push_back(pluginHook("notes.txt", "Stop", "bash", "plain text\n"));
  TargetRoot t(dir.path(), WriteOptions{});
  ASSERT_TRUE(writeCodexPlugins(t, {codexHookPlugin(hooks)}).has_value());
  const std::string smoke = dir / kHookDir + "scripts/smoke-test-hooks.sh";
  // Modes are compared exactly: 0755 for files marked exec and 0644 for the rest.
  EXPECT_EQ(modeOf(smoke), 0755u);
  EXPECT_EQ(modeOf(dir / kHookDir + "hooks/good.sh"), 0755u);
  EXPECT_EQ(modeOf(dir / kHookDir + "hooks/hooks.json"), 0644u);
  for (const std::string& script : {smoke, dir / kHookDir + "hooks/good.sh"}) {
    // With -n bash reads the script and reports syntax errors without running it.
    const ostrivel::testing::ShellResult r = shell("bash -n " + singleQuoted(script));
    EXPECT_EQ(r.status, 0) << script << "\n" << r.out;
  }

  // The temporary directory may lie behind a symbolic link, so pwd -P gives the resolved path to
  // compare with. Its output ends in a newline, which the substr below removes.
  const std::string realRoot = shell("cd " + singleQuoted(dir / kHookDir) + " && pwd -P").out;
  // Started from / to show that the script finds its plugin from its own location and not from the
  // working directory.
  ostrivel::testing::ShellResult r = shell("cd / && bash " + singleQuoted(smoke));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with("Ostrivel hook smoke test (" +
                                realRoot.substr(0, realRoot.size() - 1) + ")\n"))
      << r.out;
  EXPECT_NE(r.out.find("skip unknown hook type: "), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("Syntax checks complete. Hook scripts were not executed.\n"))
      << r.out;
  EXPECT_FALSE(dir.exists(kHookDir + "hooks/good.sh.ran"));
  EXPECT_FALSE(dir.exists(kHookDir + "hooks/ok.py.ran"));

  // Put on disk directly and absent from hooks.json, so the failure below shows that the smoke
  // test looks at the files in the hooks directory. Its text is not valid shell syntax.
  dir.write(kHookDir + "hooks/broken.sh", "if then fi (\n");
  r = shell("bash " + singleQuoted(smoke));
  EXPECT_EQ(r.status, 1) << r.out;
}

// ---- The plugin list and manifests ----

TEST(CodexPlugins, PluginsForBundleAddTheHookPluginOnce) {
  schema::Bundle b;
  // Without hooks no empty hook plugin may be added.
  EXPECT_TRUE(codexPluginsForBundle(b).empty());
  b.Hooks.push_back(pluginHook("a.sh", "Stop", "bash", "echo\n"));
  auto list = codexPluginsForBundle(b);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Name, "kestrove-imported-hooks");

  // As read back from a Codex home this program wrote: the hook plugin is in
  // the plugin list, its scripts are in the hooks again.
  schema::Plugin readBack = codexHookPlugin(b.Hooks);
  // This extra file makes the plugin read back differ from a newly built one, so the comparison
  // below can tell a rebuild from a plugin passed through.
  readBack.Files.push_back({".codex-plugin/plugin.json", "{}", ""});
  b.Plugins = {pluginWithFiles("Data Tools", {}), readBack};
  list = codexPluginsForBundle(b);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "Data Tools");
  // The old copy is replaced and not joined by a second one, which would put the same slug into
  // the marketplace twice.
  EXPECT_EQ(list[1], codexHookPlugin(b.Hooks));

  // Without hooks there is nothing to rebuild it from, so it is kept.
  b.Hooks = {};
  list = codexPluginsForBundle(b);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].Name, "kestrove-imported-hooks");
}

TEST(CodexPlugins, ManifestTable) {
  struct Case {
    const char* name;
    schema::Plugin plugin;
    nlohmann::json want;
  };
  // One file for each kind the manifest knows. Their order differs from the capabilities expected
  // below, which come in a fixed order and not in file order.
  schema::Plugin described = pluginWithFiles("Data Tools", {{"commands/a.md", "", ""},
                                                            {"skills/x/SKILL.md", "", ""},
                                                            {"hooks/hooks.json", "{}", ""},
                                                            {".mcp.json", "{}", ""},
                                                            {".app.json", "{}", ""},
                                                            {"agents/r.md", "", ""}});
  described.Description = "Tools for data";
  // The plugin's own version wins over the one in its manifest, so 2.0.0 is expected and not
  // 1.0.0.
  described.Version = "2.0.0";
  // Unknown keys such as keywords pass through unchanged, and the author's name also becomes the
  // developer name of the generated interface.
  described.Manifest = {{"version", "1.0.0"}, {"author", {{"name", "Ada"}}}, {"keywords", {"x"}}};
  schema::Plugin withInterface = pluginWithFiles("ui", {{"README.md", "", ""}});
  // The plugin has no version of its own here, so "3" from the manifest stands instead of the
  // default.
  withInterface.Manifest = {{"interface", {{"displayName", "Mine"}}}, {"version", "3"}};
  // The name is a slug while displayName keeps the original spelling. A pointer such as "skills"
  // appears only if a matching file exists, and a plugin with no known kind gets the capability
  // Reference. The .app.json file adds the "apps" key but no capability. Directories match with
  // their slash, so skillsets/a does not count as skills.
  const Case cases[] = {
      {"plain plugin: defaults and Reference",
       pluginWithFiles("Data Tools", {{"README.md", "x", ""}}),
       {{"name", "data-tools"},
        {"version", "0.0.0-kestrove"},
        {"interface",
         {{"displayName", "Data Tools"},
          {"shortDescription", "Imported Claude Code plugin."},
          {"longDescription", "Imported from a Claude Code plugin by Ostrivel."},
          {"developerName", "Imported"},
          {"category", "Productivity"},
          {"capabilities", {"Reference"}}}}}},
      {"every file kind, description, version and author",
       described,
       {{"name", "data-tools"},
        {"version", "2.0.0"},
        {"description", "Tools for data"},
        {"author", {{"name", "Ada"}}},
        {"keywords", {"x"}},
        {"skills", "./skills/"},
        {"hooks", "./hooks/hooks.json"},
        {"mcpServers", "./.mcp.json"},
        {"apps", "./.app.json"},
        {"interface",
         {{"displayName", "Data Tools"},
          {"shortDescription", "Tools for data"},
          {"longDescription", "Tools for data"},
          {"developerName", "Ada"},
          {"category", "Productivity"},
          {"capabilities", {"Commands", "Hooks", "Skills", "Agents", "MCP"}}}}}},
      {"an interface of its own is kept whole",
       withInterface,
       {{"name", "ui"}, {"version", "3"}, {"interface", {{"displayName", "Mine"}}}}},
      {"a path that only begins like a directory is no match",
       pluginWithFiles("p", {{"skillsets/a", "", ""}, {"hooks/hooks.json.bak", "", ""}}),
       {{"name", "p"},
        {"version", "0.0.0-kestrove"},
        {"interface",
         {{"displayName", "p"},
          {"shortDescription", "Imported Claude Code plugin."},
          {"longDescription", "Imported from a Claude Code plugin by Ostrivel."},
          {"developerName", "Imported"},
          {"category", "Productivity"},
          {"capabilities", {"Reference"}}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codexPluginManifest(c.plugin), c.want);
  }
}

TEST(CodexPlugins, RewritesPluginRootReferences) {
  // Both spellings of the variable become a dot, so the rest of each path turns relative. The
  // shorter $CLAUDE_PLUGIN is another variable and must be left alone.
  EXPECT_EQ(
      rewriteClaudePluginRefs("${CLAUDE_PLUGIN_ROOT}/bin:$CLAUDE_PLUGIN_ROOT/x $CLAUDE_PLUGIN"),
      "./bin:./x $CLAUDE_PLUGIN");
  EXPECT_EQ(rewriteClaudePluginRefs(""), "");
}

// ---- The marketplace on disk ----

// Changes the working directory for one test and back.
class InDir {
 public:
  explicit InDir(const std::string& dir) {
    // This GNU function returns memory from malloc, so the destructor releases it with free and
    // not delete.
    old_ = ::get_current_dir_name();
    // Fatal assertions cannot be used in a constructor, because they return from the function; a
    // failure is recorded and the test goes on.
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~InDir() {
    // The old path is needed for this call, so it is freed afterwards.
    EXPECT_EQ(::chdir(old_), 0);
    std::free(old_);
  }
  // A copy would hold the same pointer, and the second destructor would free it again.
  InDir(const InDir&) = delete;
  InDir& operator=(const InDir&) = delete;

 private:
  char* old_;
};

TEST(CodexPlugins, WritesTheMarketplaceAndRegistersItWithAnAbsoluteSource) {
  TempDir dir;
  // The stale plugin.json must give way to the generated manifest, while the one under
  // .claude-plugin is copied with its references replaced. Two paths lead outside and must be left
  // out, and "./a//b/c.md" is stored as a/b/c.md. The mode "exec-not" tests that only the exact
  // word "exec" sets execute bits.
  schema::Plugin p = pluginWithFiles(
      "Data Tools", {
                        {"README.md", "readme", ""},
                        {"bin/run.sh", "cd \"${CLAUDE_PLUGIN_ROOT}\"\n", "exec"},
                        {".codex-plugin/plugin.json", "{\"stale\": 1}", ""},
                        {".claude-plugin/plugin.json", "{\"p\": \"$CLAUDE_PLUGIN_ROOT\"}", ""},
                        {"../outside.txt", "no", ""},
                        {"/etc/abs", "no", ""},
                        {"./a//b/c.md", "c", "exec-not"},
                    });
  schema::Bundle b;
  b.Plugins.push_back(p);
  b.Hooks.push_back(pluginHook("pre.sh", "PreToolUse", "bash", "echo $CLAUDE_PLUGIN_ROOT\n"));
  dir.mkdir("home");
  {
    // The root given relative, as `--root .codex` from the home directory.
    InDir in(dir / "home");
    TargetRoot t(".codex", WriteOptions{});
    const Status s = writeCodexPlugins(t, codexPluginsForBundle(b));
    ASSERT_TRUE(s.has_value()) << s.error().message;
  }
  // The block above has restored the working directory, so from here on the paths count from the
  // temporary directory.
  const std::string root = "home/.codex/";
  const std::string plug = root + "kestrove-marketplace/plugins/data-tools/";
  EXPECT_EQ(dir.read(plug + "README.md"), "readme");
  EXPECT_EQ(dir.read(plug + "bin/run.sh"), "cd \".\"\n");
  EXPECT_EQ(modeOf(dir / plug + "bin/run.sh"), 0755u);
  EXPECT_EQ(modeOf(dir / plug + "a/b/c.md"), 0644u);
  EXPECT_EQ(dir.read(plug + ".claude-plugin/plugin.json"), "{\"p\": \".\"}");
  EXPECT_FALSE(dir.exists("home/outside.txt"));
  EXPECT_FALSE(dir.exists(root + "kestrove-marketplace/plugins/outside.txt"));
  // The hook's body went into the plugin unchanged, so the dot shows that writing the plugin
  // replaced the reference.
  EXPECT_EQ(dir.read(root + kHookDir.substr(0) + "hooks/pre.sh"), "echo .\n");

  const std::string manifest = dir.read(plug + ".codex-plugin/plugin.json");
  // Unlike hooks.json, the manifest and the marketplace list end without a newline, and a change
  // to a shared JSON writer could alter that.
  EXPECT_FALSE(manifest.ends_with("\n"));
  EXPECT_EQ(readPluginJson(dir, plug + ".codex-plugin/plugin.json")["name"], "data-tools");
  const std::string marketplace =
      dir.read(root + "kestrove-marketplace/.agents/plugins/marketplace.json");
  EXPECT_FALSE(marketplace.ends_with("\n"));
  // The path is relative to the marketplace directory, so only config.toml has to know the
  // absolute location.
  const auto entry = [](const char* slug) {
    return nlohmann::json{
        {"name", slug},
        {"source", {{"source", "local"}, {"path", std::string("./plugins/") + slug}}},
        {"policy", {{"installation", "INSTALLED_BY_DEFAULT"}, {"authentication", "ON_USE"}}},
        {"category", "Productivity"}};
  };
  EXPECT_EQ(nlohmann::json::parse(marketplace),
            (nlohmann::json{{"name", "kestrove-import"},
                            {"interface", {{"displayName", "Ostrivel Imported Plugins"}}},
                            {"plugins", {entry("data-tools"), entry("kestrove-imported-hooks")}}}));

  // The root was given as ".codex", but the source must be absolute, since a relative one would
  // depend on where a reader of the file was started. Each plugin key joins slug and marketplace
  // name with @, and needs quotes because a bare TOML key cannot contain that character.
  EXPECT_EQ(
      dir.read(root + "config.toml"),
      "[marketplaces.kestrove-import]\nsource = \"" + dir / "home/.codex/kestrove-marketplace" +
          "\"\nsource_type = \"local\"\n\n\n[plugins.\"data-tools@kestrove-import\"]\nenabled "
          "= true\n\n\n[plugins.\"kestrove-imported-hooks@kestrove-import\"]\nenabled = true\n");

  // Reads the files with Python's own JSON and TOML parsers, so the config is shown to be valid
  // and not merely equal to the text expected above. It also follows each listed name to the
  // manifest in that plugin's directory.
  dir.write("check.py", R"(import sys, json, tomllib
d = sys.argv[1] + "/home/.codex/"
m = json.load(open(d + "kestrove-marketplace/.agents/plugins/marketplace.json"))
names = [p["name"] for p in m["plugins"]]
assert names == ["data-tools", "kestrove-imported-hooks"], names
for n in names:
    json.load(open(d + "kestrove-marketplace/plugins/" + n + "/.codex-plugin/plugin.json"))
json.load(open(d + "kestrove-marketplace/plugins/kestrove-imported-hooks/hooks/hooks.json"))
t = tomllib.load(open(d + "config.toml", "rb"))
assert t["plugins"]["data-tools@kestrove-import"] == {"enabled": True}, t
)");
  // The result is zero only if python3 could start and each assert in the script held.
  EXPECT_EQ(std::system(("python3 " + dir / "check.py" + " " + dir.path()).c_str()), 0);
}

// Writing a bundle read back from a Codex home this program wrote lists the
// hook plugin once and rebuilds it from the hooks.
TEST(CodexPlugins, SecondGenerationWriteListsTheHookPluginOnce) {
  TempDir dir;
  schema::Bundle b;
  b.Hooks.push_back(pluginHook("pre.sh", "PreToolUse", "bash", "echo one\n"));
  // Built while the body is still "echo one"; the body changes afterwards, so the script on disk
  // tells whether the old plugin or the current hooks were used.
  schema::Plugin readBack = codexHookPlugin(b.Hooks);
  readBack.Files.push_back({".codex-plugin/plugin.json", "{}", ""});
  b.Plugins.push_back(readBack);
  b.Hooks[0].Kestrove = true;
  b.Hooks[0].Body = "echo two\n";
  TargetRoot t(dir.path(), WriteOptions{});
  ASSERT_TRUE(writeCodexPlugins(t, codexPluginsForBundle(b)).has_value());
  const nlohmann::json m =
      readPluginJson(dir, "kestrove-marketplace/.agents/plugins/marketplace.json");
  ASSERT_EQ(m["plugins"].size(), 1u) << m.dump();
  EXPECT_EQ(dir.read(kHookDir + "hooks/pre.sh"), "echo two\n");
  const std::string toml = dir.read("config.toml");
  // The first and last occurrence coincide, so the config holds no second entry for the hook
  // plugin.
  EXPECT_EQ(toml.find("kestrove-imported-hooks@"), toml.rfind("kestrove-imported-hooks@"));
}

TEST(CodexPlugins, DryRunListsEveryFileAndSkipLeavesConfigAlone) {
  schema::Bundle b;
  // The plugin carries a plugin.json of its own, which must not show up in the list beside the
  // generated one.
  b.Plugins.push_back(
      pluginWithFiles("P", {{"a.md", "a", ""}, {".codex-plugin/plugin.json", "{}", ""}}));
  b.Hooks.push_back(pluginHook("h.sh", "Stop", "bash"));
  {
    TempDir dir;
    std::vector<DryRunEntry> entries;
    // The options are given by position, so reordering the fields of WriteOptions would change
    // what this line asks for. The list is declared earlier and so outlives the target.
    TargetRoot t(dir / "codex", WriteOptions{WritePolicy::Strict, false, true, &entries});
    ASSERT_TRUE(writeCodexPlugins(t, codexPluginsForBundle(b)).has_value());
    std::vector<std::string> paths;
    // Seven is the length of "/codex/", which leaves paths relative to the target root.
    for (const auto& e : entries) paths.push_back(e.Path.substr(dir.path().size() + 7));
    // Each plugin's files come before its manifest, and the marketplace list follows after the
    // last plugin, so it is written when everything it refers to is in place.
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "kestrove-marketplace/plugins/p/a.md",
                         "kestrove-marketplace/plugins/p/.codex-plugin/plugin.json",
                         kHookDir + "hooks/h.sh",
                         kHookDir + "hooks/hooks.json",
                         kHookDir + "scripts/smoke-test-hooks.sh",
                         kHookDir + ".codex-plugin/plugin.json",
                         "kestrove-marketplace/.agents/plugins/marketplace.json",
                     }));
    EXPECT_FALSE(dir.exists("codex"));
  }
  {
    TempDir dir;
    WriteOptions o;
    // Only the config is held back; the marketplace itself is still written, which allows it to be
    // registered by hand.
    o.SkipPlatformConfig = true;
    TargetRoot t(dir.path(), o);
    ASSERT_TRUE(writeCodexPlugins(t, codexPluginsForBundle(b)).has_value());
    EXPECT_TRUE(dir.exists("kestrove-marketplace/.agents/plugins/marketplace.json"));
    EXPECT_FALSE(dir.exists("config.toml"));
    // The note goes through the same target, so its text follows the same option and says that the
    // plugin was not enabled.
    ASSERT_TRUE(writeCodexHooksNote(t, b.Hooks).has_value());
    EXPECT_NE(dir.read("HOOKS-NOT-PORTED.md").find("It did not enable"), std::string::npos);
  }
}

TEST(CodexPlugins, FirstFailingWriteEndsTheStep) {
  TempDir dir;
  dir.mkdir("kestrove-marketplace/plugins/p/a.md");  // a directory where a file goes
  schema::Bundle b;
  b.Plugins.push_back(pluginWithFiles("P", {{"a.md", "a", ""}}));
  // With Overwrite the existing entry is not simply kept: the writer goes on to open the path, and
  // that is the step the expected message reports.
  TargetRoot t(dir.path(), WriteOptions{WritePolicy::Overwrite});
  const Status s = writeCodexPlugins(t, codexPluginsForBundle(b));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message,
            "open " + dir / "kestrove-marketplace/plugins/p/a.md" + ": is a directory");
  // The error ends the work before the list and the config, so no config entry can point to a
  // marketplace that is only partly written.
  EXPECT_FALSE(dir.exists("kestrove-marketplace/.agents"));
  EXPECT_FALSE(dir.exists("config.toml"));
}

TEST(CodexPlugins, HooksNoteText) {
  schema::List<schema::Hook> hooks;
  hooks.push_back(pluginHook("pre_tool.sh", "PreToolUse", "bash"));
  // The note prints the event as it is, so an empty one leaves a gap before the comma, while
  // hooks.json files the same hook under "unknown".
  hooks.push_back(pluginHook("n", "", "python"));
  // The source hooks are listed by their original names, pre_tool.sh and not the slug pre-tool.sh,
  // so that they can be found again in the source setup.
  EXPECT_EQ(
      codexHooksNote(hooks, false),
      "# Hooks ported to Codex plugin with caveats\n\n"
      "Ostrivel generated `kestrove-marketplace/plugins/kestrove-imported-hooks/` and enabled "
      "`kestrove-imported-hooks@kestrove-import` in `config.toml`.\n\n"
      "Smoke test without side effects:\n\n```sh\nbash "
      "kestrove-marketplace/plugins/kestrove-imported-hooks/scripts/smoke-test-hooks.sh\n```\n\n"
      "Source hooks mapped:\n\n- `pre_tool.sh` (PreToolUse, bash)\n- `n` (, python)\n\n"
      "Validate these hooks in a real Codex session before relying on them for blocking "
      "behavior; event payload schemas may differ from Claude Code.\n");
  // The second argument changes only the claim about config.toml, which must agree with whether
  // the write step touched that file.
  EXPECT_NE(codexHooksNote(hooks, true)
                .find("Ostrivel generated `kestrove-marketplace/plugins/kestrove-imported-hooks/`. "
                      "It did not enable `kestrove-imported-hooks@kestrove-import` in "
                      "`config.toml` because cross-tool central sync leaves platform config "
                      "target-local by default.\n\n"),
            std::string::npos);
}

}  // namespace
}  // namespace ostrivel::writer
