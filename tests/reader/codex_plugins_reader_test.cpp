/*
 * Exercises the reading of a plugin marketplace tree: temporary directories are filled with
 * plugins, and the plugins, hooks and warnings that come out are compared with fixed values. Most
 * cases go through readPlugins, which fails the test when the reader reports an error, and compare
 * hooks as JSON text, with showHooks on both sides and readerHook building the expected ones. The
 * event inference and the comma splitting are tested on in-memory input, without a tree. One case
 * lets the writer produce the tree first, so reader and writer must agree on file names, hook
 * events and the executable mark.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/slug.hpp"
#include "layout/codex.hpp"
#include "reader/codex_plugins.hpp"
#include "support/tempdir.hpp"
#include "support/texts.hpp"
#include "support/unprivileged.hpp"
#include "writer/codex.hpp"
#include "writer/codex_plugins.hpp"

namespace ostrivel::reader {
namespace {

using testing::collect;
using testing::TempDir;
using testing::Texts;

// Relative to the temporary directory, and ends in a slash so that a plugin directory name can be
// appended directly.
const std::string kPlugins = "kestrove-marketplace/plugins/";

// The hooks as one JSON text, so a failing comparison shows every field.
std::string showHooks(const std::vector<schema::Hook>& hooks) {
  nlohmann::json out = nlohmann::json::array();
  for (const schema::Hook& h : hooks) {
    out.push_back({{"ID", h.ID},
                   {"Name", h.Name},
                   {"Event", h.Event},
                   {"Language", h.Language},
                   {"Body", h.Body},
                   {"Matcher", h.Matcher},
                   {"Kestrove", h.Kestrove}});
  }
  return out.dump(1);
}

// Builds a hook as the reader is expected to derive it from a script. Matcher is left at its
// default, so the expected hooks carry no matcher even where the event table names one.
schema::Hook readerHook(std::string name, std::string event, std::string language,
                        std::string body) {
  schema::Hook h;
  // Has to run before name is moved from on the next line, since the slug is built from the same
  // string.
  h.ID = "hook-" + base::safeSlug(name);
  h.Name = std::move(name);
  h.Event = std::move(event);
  h.Language = std::move(language);
  h.Body = std::move(body);
  h.Kestrove = true;
  return h;
}

// A trailing "*" marks a file whose Mode is not empty, as in "bin/run.sh*", so one comparison
// covers paths, their order and the executable mark.
std::vector<std::string> pluginFilePaths(const schema::Plugin& p) {
  std::vector<std::string> out;
  for (const schema::PluginFile& f : p.Files) out.push_back(f.Path + (f.Mode.empty() ? "" : "*"));
  return out;
}

// Uses EXPECT_TRUE because the fatal ASSERT macros need a function returning void. After a failure
// the caller still gets the bundle as far as it was filled.
schema::Bundle readPlugins(const std::string& root) {
  schema::Bundle b;
  EXPECT_TRUE(readCodexKestrovePlugins(root, b));
  return b;
}

TEST(CodexReaderPlugins, ReadsEachPluginDirectory) {
  TempDir dir;
  // "extra" has no field of its own in schema::Plugin as far as this test looks; it is checked
  // through Manifest, which keeps the parsed JSON whole.
  dir.write(kPlugins + "tools/.codex-plugin/plugin.json",
            R"({"name": "Tools Pack", "description": "d", "version": "1.2.0", "extra": [1]})");
  dir.write(kPlugins + "tools/skills/a/SKILL.md", "# a\n");
  dir.write(kPlugins + "tools/bin/run.sh", "#!/bin/sh\n", 0755);
  // The explicit length of 3 keeps the NUL byte, as a string built from the pointer alone would
  // end after "x". This file, node_modules and the "~" backup are all expected to be absent from
  // Files.
  dir.write(kPlugins + "tools/bin/blob.bin", std::string("x\0y", 3));
  dir.write(kPlugins + "tools/node_modules/m/index.js", "x");
  dir.write(kPlugins + "tools/notes.md~", "x");
  // An empty name falls back to the directory name, and a version that is a number leaves Version
  // empty. Neither makes the reader drop the plugin.
  dir.write(kPlugins + "unnamed/.codex-plugin/plugin.json", R"({"name": "", "version": 3})");
  dir.write(kPlugins + "broken/.codex-plugin/plugin.json", "{not json");
  dir.write(kPlugins + "nomanifest/README.md", "no manifest");
  dir.write(kPlugins + ".hidden/.codex-plugin/plugin.json", R"({"name": "hidden"})");
  dir.write(kPlugins + "plain-file", "x");
  // If the link were followed, the same plugin would turn up a second time. The expected size of 3
  // rules that out, along with the hidden directory, the plain file and the directory without a
  // manifest.
  dir.symlink(dir / (kPlugins + "tools"), kPlugins + "linked");

  const schema::Bundle b = readPlugins(dir.path());
  ASSERT_EQ(b.Plugins.size(), 3u);

  // Plugins come in the order of their directory names, which the fixed indexes below rely on. A
  // manifest that does not parse still yields a plugin: the name comes from the directory,
  // Manifest is null, and the file itself stays in Files.
  const schema::Plugin& broken = b.Plugins[0];
  EXPECT_EQ(broken.ID, "plugin-broken");
  EXPECT_EQ(broken.Name, "broken");
  EXPECT_TRUE(broken.Manifest.is_null());
  EXPECT_EQ(pluginFilePaths(broken), std::vector<std::string>{".codex-plugin/plugin.json"});

  const schema::Plugin& tools = b.Plugins[1];
  EXPECT_EQ(tools.ID, "plugin-tools-pack");
  EXPECT_EQ(tools.Name, "Tools Pack");
  EXPECT_EQ(tools.Description, "d");
  EXPECT_EQ(tools.Version, "1.2.0");
  EXPECT_TRUE(tools.Enabled);
  EXPECT_TRUE(tools.Marketplace.empty());
  EXPECT_EQ(tools.Manifest["extra"], nlohmann::json::array({1}));
  EXPECT_EQ(pluginFilePaths(tools), (std::vector<std::string>{".codex-plugin/plugin.json",
                                                              "bin/run.sh*", "skills/a/SKILL.md"}));

  const schema::Plugin& unnamed = b.Plugins[2];
  EXPECT_EQ(unnamed.ID, "plugin-unnamed");
  EXPECT_EQ(unnamed.Name, "unnamed");
  EXPECT_TRUE(unnamed.Version.empty());  // not a string
  // No manifest here bears the hook plugin's name, so Hooks stays null rather than becoming an
  // empty list.
  EXPECT_TRUE(b.Hooks.isNull());
}

// A manifest linked to a file is read wherever the file lies; a linked
// .codex-plugin directory is not entered.
TEST(CodexReaderPlugins, ManifestLinksAreReadThroughButNotLinkedDirectories) {
  TempDir dir;
  dir.write("elsewhere/plugin.json", R"({"name": "outside"})");
  dir.write("elsewhere/.codex-plugin/plugin.json", R"({"name": "outside"})");
  dir.symlink(dir / "elsewhere/plugin.json", kPlugins + "a/.codex-plugin/plugin.json");
  dir.symlink(dir / "elsewhere/.codex-plugin", kPlugins + "b/.codex-plugin");
  dir.write(kPlugins + "c/meta/manifest.json", R"({"name": "inside"})");
  // A relative link resolves from the directory that holds it, here c/.codex-plugin, so it reaches
  // c/meta/manifest.json.
  dir.symlink("../meta/manifest.json", kPlugins + "c/.codex-plugin/plugin.json");
  const schema::Bundle b = readPlugins(dir.path());
  // The two names come from a and c. Entering the linked directory of b would add a second
  // "outside".
  EXPECT_EQ(collect(b.Plugins, [](const schema::Plugin& p) { return p.Name; }),
            (Texts{"outside", "inside"}));
}

// The commands vary in form on purpose: a doubled space with a trailing option, a quoted path, a
// number in place of a string, a bare string in place of a group, and an empty event name. The odd
// entries must not stop the good ones from being matched to their scripts.
const char* const kHooksJson = R"({
  "hooks": {
    "PreToolUse": [{"matcher": "*", "hooks": [{"type": "command",
                                              "command": "bash  ./hooks/pre-tool.sh --fast"}]}],
    "Stop": [{"hooks": [{"command": "node \"./hooks/sub/done.js\""}, {"command": 7}]}, "junk"],
    "": [{"hooks": [{"command": "python3 ./hooks/x.PY"}]}]
  }
})";

TEST(CodexReaderPlugins, HooksFromTheHookPlugin) {
  schema::Plugin p;
  p.Files = {{".codex-plugin/plugin.json", "{}", ""},
             {"hooks/hooks.json", kHooksJson, ""},
             {"hooks/pre-tool.sh", "echo pre\n", "exec"},
             {"hooks/sub/done.js", "done()", "exec"},
             {"hooks/x.PY", "print()", ""},
             {"hooks/session_start.mjs", "x", ""},
             {"hooks/misc", "m", ""},
             {"hooks/a.b/run", "r", ""},
             {"scripts/smoke-test-hooks.sh", "smoke", "exec"}};
  // Names are relative to hooks/, and hooks.json and the script outside that directory give no
  // hook. The event table decides first: hooks/sub/done.js is listed under "Stop". A script it
  // does not list gets its event from its name, so session_start gives "SessionStart", and
  // otherwise "unknown". Files without an extension, such as misc, come out as python.
  EXPECT_EQ(showHooks(hooksFromCodexHookPlugin(p)),
            showHooks({readerHook("pre-tool.sh", "PreToolUse", "bash", "echo pre\n"),
                       readerHook("sub/done.js", "Stop", "node", "done()"),
                       readerHook("x.PY", "unknown", "python", "print()"),
                       readerHook("session_start.mjs", "SessionStart", "node", "x"),
                       readerHook("misc", "unknown", "python", "m"),
                       readerHook("a.b/run", "unknown", "python", "r")}));

  // Without a readable event table every event comes from the name.
  p.Files[1].Content = "{oops";
  const std::vector<schema::Hook> inferred = hooksFromCodexHookPlugin(p);
  // Still six hooks: an unreadable event table costs events, not scripts.
  ASSERT_EQ(inferred.size(), 6u);
  EXPECT_EQ(inferred[0].Event, "unknown");  // "pre-tool" is not "pre_tool"
  EXPECT_EQ(inferred[1].Event, "unknown");
  EXPECT_EQ(inferred[3].Event, "SessionStart");
}

// The name in the manifest decides, not the directory. The directory called "renamed" therefore
// supplies the hook, while the one that has the right directory name but another manifest name
// supplies none.
TEST(CodexReaderPlugins, TheHookPluginIsKnownByItsName) {
  TempDir dir;
  dir.write(kPlugins + "renamed/.codex-plugin/plugin.json",
            R"({"name": "kestrove-imported-hooks"})");
  dir.write(kPlugins + "renamed/hooks/stop.sh", "echo stop\n", 0755);
  dir.write(kPlugins + "kestrove-imported-hooks/.codex-plugin/plugin.json", R"({"name": "other"})");
  dir.write(kPlugins + "kestrove-imported-hooks/hooks/stop.sh", "not a hook\n", 0755);
  const schema::Bundle b = readPlugins(dir.path());
  // The hook plugin stays in Plugins as well as feeding Hooks.
  ASSERT_EQ(b.Plugins.size(), 2u);
  EXPECT_EQ(showHooks(b.Hooks.items()),
            showHooks({readerHook("stop.sh", "Stop", "bash", "echo stop\n")}));
}

TEST(CodexReaderPlugins, HookScriptsAreFilesReadThroughLinks) {
  TempDir dir;
  const std::string hp = kPlugins + "kestrove-imported-hooks/";
  dir.write(hp + ".codex-plugin/plugin.json", R"({"name": "kestrove-imported-hooks"})");
  dir.write(hp + "hooks/real.sh", "real\n", 0755);
  dir.write("dotfiles/shared.sh", "outside the plugin\n");
  dir.symlink(dir / "dotfiles/shared.sh", hp + "hooks/linked.sh");
  dir.symlink("real.sh", hp + "hooks/alias.sh");
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that opened
  // this one would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / (hp + "hooks/fifo.sh")).c_str(), 0644), 0);
  const schema::Bundle b = readPlugins(dir.path());
  // Links to files are read through, inside the plugin or out of it; the FIFO
  // is passed over unopened.
  EXPECT_EQ(showHooks(b.Hooks.items()),
            showHooks({readerHook("alias.sh", "unknown", "bash", "real\n"),
                       readerHook("linked.sh", "unknown", "bash", "outside the plugin\n"),
                       readerHook("real.sh", "unknown", "bash", "real\n")}));
  EXPECT_EQ(b.Warnings,
            (Texts{"skipped " + (dir / (hp + "hooks/fifo.sh")) + ": not a regular file"}));
}

TEST(CodexReaderPlugins, ListingErrorIsTheError) {
  TempDir dir;
  // A missing marketplace is an empty result, unlike the two cases below, where the path exists
  // but cannot be listed.
  EXPECT_TRUE(readPlugins(dir.path()).Plugins.empty());  // no marketplace: no error

  dir.write(kPlugins + "p/.codex-plugin/plugin.json", R"({"name": "p"})");
  ::chmod((dir / "kestrove-marketplace/plugins").c_str(), 0);
  // Mode bits do not hold back root, so the read runs without privileges. The outcome is returned
  // as one string, "ok" for success, so that an unexpected success shows up in the comparison too.
  const std::string got = testing::runUnprivileged(dir.path(), [&] {
    schema::Bundle b;
    const Status st = readCodexKestrovePlugins(dir.path(), b);
    return st ? std::string("ok") : st.error().message;
  });
  ::chmod((dir / "kestrove-marketplace/plugins").c_str(), 0755);
  EXPECT_EQ(got, "open " + dir / "kestrove-marketplace/plugins" + ": permission denied");

  TempDir file;
  file.write("kestrove-marketplace/plugins", "a file");
  schema::Bundle b;
  const Status st = readCodexKestrovePlugins(file.path(), b);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "open " + file / "kestrove-marketplace/plugins" + ": not a directory");
}

TEST(CodexReaderPlugins, ReadsBackTheWritersMarketplace) {
  schema::Bundle src;
  schema::Plugin tools;
  tools.ID = "plugin-tools-pack";
  tools.Name = "Tools Pack";
  tools.Description = "Helpful tools";
  tools.Version = "2.0.0";
  tools.Enabled = true;
  tools.Files = {{"commands/go.md", "# go\n", ""}, {"bin/run.sh", "#!/bin/sh\necho\n", "exec"}};
  src.Plugins = {tools};
  // Source IDs are built from the plain name, so both guard.sh hooks share one. That does not
  // matter below, because readerHook derives the expected IDs from the script file names.
  auto add = [&](std::string name, std::string event, std::string lang, std::string body) {
    schema::Hook h;
    h.ID = "hook-" + name;
    h.Name = std::move(name);
    h.Event = std::move(event);
    h.Language = std::move(lang);
    h.Body = std::move(body);
    src.Hooks.push_back(h);
  };
  add("guard.sh", "PreToolUse", "bash", "#!/bin/bash\necho guard\n");
  add("notify", "Notification", "node", "console.log(1)\n");
  add("check", "Stop", "python", "print('x')\n");
  add("guard.sh", "PostToolUse", "bash", "echo second\n");  // same file name as the first

  TempDir home;
  ASSERT_TRUE(writer::WriteCodex(src, home.path(), writer::WriteOptions{}));
  const schema::Bundle b = readPlugins(home.path());

  // Two plugins come back for one in the source, because the hooks travel in a plugin of their
  // own. The manifest listed among the files of the other was likewise added by the writer.
  ASSERT_EQ(b.Plugins.size(), 2u);
  EXPECT_EQ(b.Plugins[0].ID, layout::kCodexHookPluginID);
  EXPECT_EQ(b.Plugins[0].Description, layout::kCodexHookPluginDescription);
  const schema::Plugin& back = b.Plugins[1];
  EXPECT_EQ(back.ID, "plugin-tools-pack");
  EXPECT_EQ(back.Description, "Helpful tools");
  EXPECT_EQ(back.Version, "2.0.0");
  EXPECT_EQ(pluginFilePaths(back), (std::vector<std::string>{".codex-plugin/plugin.json",
                                                             "bin/run.sh*", "commands/go.md"}));

  // The file names are taken from the writer, so this case does not fix how the two guard.sh
  // scripts are told apart. names[i] belongs to src.Hooks[i], which the loop below relies on.
  const std::vector<std::string> names = writer::hookScriptFilenames(src.Hooks);
  std::vector<schema::Hook> want;
  for (std::size_t i = 0; i < src.Hooks.size(); ++i) {
    const schema::Hook& h = src.Hooks[i];
    want.push_back(readerHook(names[i], h.Event, h.Language, h.Body));
  }
  // Read back in the order of the script names.
  std::sort(want.begin(), want.end(),
            [](const schema::Hook& x, const schema::Hook& y) { return x.Name < y.Name; });
  EXPECT_EQ(showHooks(b.Hooks.items()), showHooks(want));
}

// Pieces are trimmed and empty ones dropped, so a text of commas and blanks gives no pieces.
// Quotes have no special meaning: a comma between them still splits, and the quote characters stay
// in the pieces.
TEST(CodexReaderPlugins, SplitCSV) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  } cases[] = {
      {"Read, Grep,,  Bash ", {"Read", "Grep", "Bash"}},
      {"", {}},
      {" , ,", {}},
      {"\"a, b\"", {"\"a", "b\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(splitCSV(c.in), c.want);
  }
}

}  // namespace
}  // namespace ostrivel::reader
