// End-to-end: every writer of the tool table over a corpus of hostile bundles
// (tests/fixtures/hostile/bundles) and over hostile target roots (links out
// of the root, named pipes where files go, read-only directories, a full
// disk). Each run either refuses with a clear error or writes inside the
// root, never crashes and never touches anything beside the root; what it
// writes whole is readable by an independent parser. A write that cannot be
// finished leaves the root as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "cli/tools.hpp"
#include "support/files.hpp"
#include "support/fixture_homes.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/shell.hpp"
#include "support/small_disk.hpp"
#include "support/strings.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"
#include "support/unprivileged.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::testing {
namespace {

namespace fs = std::filesystem;

const std::string kHostile = std::string(OSTRIVEL_FIXTURES) + "/hostile/bundles";

std::vector<std::string> toolKeys() {
  std::vector<std::string> out;
  for (const cli::ToolEntry& t : cli::toolTable()) out.emplace_back(t.key);
  return out;
}

// What is wrong with how a run ended: a crash, a sanitizer report, or a
// failure whose last line is not one of the program's error lines; "" when
// it ended well.
std::string badEnding(const RunResult& r) {
  const auto tail = [&] { return r.err.substr(r.err.size() > 400 ? r.err.size() - 400 : 0); };
  for (std::string_view marker :
       {"AddressSanitizer", "LeakSanitizer", "runtime error:", "terminate called"}) {
    if (r.err.find(marker) != std::string::npos) return std::string(marker) + ": " + tail();
  }
  if (r.exitCode == 0) return "";
  if (r.exitCode != 1) return "exit " + std::to_string(r.exitCode) + ": " + tail();
  if (r.err.find('\0') != std::string::npos) return "a NUL in the message";
  std::string_view last(r.err);
  if (last.ends_with('\n')) last.remove_suffix(1);
  last = last.substr(last.rfind('\n') == std::string_view::npos ? 0 : last.rfind('\n') + 1);
  for (std::string_view prefix :
       {"import failed: ", "read failed: ", "rollback snapshot failed: "}) {
    if (last.starts_with(prefix) && last.size() > prefix.size()) return "";
  }
  return "unclear error: " + tail();
}

// A directory for one writer's runs: the root, and beside it a home and a
// directory holding a file, which no run may change.
struct Sandbox {
  Sandbox() {
    dir.write("outside/keep.txt", "outside\n");
    dir.mkdir("home");
  }
  TempDir dir;
  std::string root = dir / "root";
  std::string home = dir / "home";
  std::string outside = dir / "outside";

  // Everything but the root.
  [[nodiscard]] Tree around() const { return describeTree(dir.path(), "root"); }

  [[nodiscard]] RunResult import(const std::string& tool, const std::string& bundle,
                                 const std::string& policy = "overwrite") const {
    return runOstrivel(
        {"import", "--to", tool, "--in", bundle, "--root", root, "--policy", policy}, "",
        {{"HOME", home}, {"TZ", "UTC"}});
  }
};

// Every regular file below `root` that a parser can read, checked by
// python3: JSON (and each JSON line), TOML, YAML, and the YAML front matter
// of Markdown files; the problems found, one per line, but one starting
// with `known`.
std::string unparsableFiles(const std::string& root, const std::string& known = "") {
  TempDir scratch;
  const nlohmann::json found = runPythonJson(scratch, R"PY(
import json, os, sys, tomllib, yaml
bad = []
for top, dirs, files in os.walk(sys.argv[1]):
    for name in files:
        path = os.path.join(top, name)
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        data = open(path, 'rb').read()
        try:
            if name.endswith('.json'):
                json.loads(data)
            elif name.endswith('.jsonl'):
                for line in data.splitlines():
                    if line.strip():
                        json.loads(line)
            elif name.endswith('.toml'):
                tomllib.loads(data.decode('utf-8'))
            elif name.endswith(('.yaml', '.yml')):
                yaml.safe_load(data.decode('utf-8'))
            elif name.endswith(('.md', '.mdc')) and data.startswith(b'---\n'):
                end = data.find(b'\n---\n', 3)
                if end < 0 and not data.endswith(b'\n---'):
                    raise ValueError('front matter never closed')
                head = yaml.safe_load(data[4:end if end >= 0 else len(data) - 4].decode('utf-8'))
                if head is not None and not isinstance(head, dict):
                    raise ValueError('front matter is not a mapping')
        except Exception as e:
            bad.append(os.path.relpath(path, sys.argv[1]) + ': ' + type(e).__name__ + ': ' + str(e)[:200])
print(json.dumps(bad))
)PY",
                                             {root});
  std::string out;
  if (found.is_array()) {
    for (const auto& line : found) {
      const std::string& problem = line.get_ref<const std::string&>();
      if (!known.empty() && problem.starts_with(known)) continue;
      out += problem + "\n";
    }
  }
  return out;
}

std::vector<std::string> hostileBundles() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(kHostile)) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The error a bundle must be refused with by every writer, before anything
// is written; nullopt where a writer may refuse or write.
std::optional<std::string> refusalFor(const std::string& name) {
  if (name.starts_with("types-") || name.starts_with("syntax-") ||
      name == "nesting-beyond-reader.json") {
    return "read failed: ";
  }
  const std::string deep = " value nested deeper than 64 levels\n";
  if (name == "nesting-settings-raw.json") return "import failed: bundle field settings.raw:" + deep;
  if (name == "nesting-settings-permissions.json")
    return "import failed: bundle field settings.permissions:" + deep;
  if (name == "nesting-plugin-manifest.json")
    return "import failed: bundle field plugins.manifest:" + deep;
  return std::nullopt;
}

// Runs `each` for every tool key, a few at a time: the runs are separate
// processes in separate directories.
void forEachTool(const std::function<void(const std::string&)>& each) {
  const std::vector<std::string> keys = toolKeys();
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < keys.size(); i = next++) each(keys[i]);
    });
  }
  for (std::thread& t : workers) t.join();
}

TEST(HostileBundles, EveryWriterRefusesOrWritesOnlyInsideTheRoot) {
  TempDir written;
  std::atomic<int> cases{0};
  forEachTool([&](const std::string& tool) {
    Sandbox s;
    for (const std::string& path : hostileBundles()) {
      const std::string name = fs::path(path).filename().string();
      const std::optional<std::string> refusal = refusalFor(name);
      // A bundle refused as it is read never reaches a writer: one tool
      // shows it.
      if (refusal && refusal->starts_with("read failed: ") && tool != toolKeys().front()) continue;
      SCOPED_TRACE(name + " -> " + tool);
      ++cases;
      std::string text = readFile(path);
      text = replaceAll(text, "@OUTSIDE@", s.outside);
      const std::string bundle = s.dir / ("bundle-" + name);
      writeFile(bundle, text);
      fs::remove_all(s.root);
      const Tree before = s.around();
      const RunResult r = s.import(tool, bundle);
      EXPECT_EQ(badEnding(r), "");
      EXPECT_EQ(s.around(), before) << "nothing beside the root changes";
      if (refusal) {
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.substr(0, refusal->size()), *refusal) << r.err;
        EXPECT_FALSE(fs::exists(s.root)) << "a refused bundle leaves no root behind";
      }
      if (r.exitCode == 0) fs::rename(s.root, written / (name + "-" + tool));
      fs::remove(bundle);
    }
  });
  EXPECT_EQ(unparsableFiles(written.path(), ""), "");
  RecordProperty("cases", cases.load());
}

// The deep-nesting bundle of the corpus, before the refusal: 20 KB of
// brackets that an indented writer would make into hundreds of megabytes.
TEST(HostileBundles, DeepNestingIsRefusedQuicklyAndBundleFilesStaySmall) {
  Sandbox s;
  const std::string bundle = kHostile + "/nesting-settings-raw.json";
  ASSERT_LT(fs::file_size(bundle), 64u * 1024);
  const RunResult dry = runOstrivel(
      {"import", "--to", "claude-code", "--in", bundle, "--root", s.root, "--dry-run"}, "",
      {{"HOME", s.home}});
  EXPECT_EQ(dry.exitCode, 1);
  EXPECT_EQ(dry.err, "import failed: bundle field settings.raw: value nested deeper than 64 levels\n");

  // A home whose own settings are nested that deep is read, but neither
  // exported nor migrated: the bundle file would be as large.
  std::string deep = std::string(9990, '[') + std::string(9990, ']');
  s.dir.write("cc/settings.json", "{\"deep\": " + deep + "}\n");
  s.dir.write("cc/CLAUDE.md", "# mine\n");
  const RunResult exp = runOstrivel(
      {"export", "--from", "claude-code", "--root", s.dir / "cc", "--out", s.dir / "b.json"}, "",
      {{"HOME", s.home}});
  EXPECT_EQ(exp.exitCode, 1);
  EXPECT_NE(exp.err.find("value nested deeper than 64 levels"), std::string::npos) << exp.err;
  EXPECT_FALSE(fs::exists(s.dir / "b.json"));
  const RunResult mig = runOstrivel({"migrate", "--from", "claude-code", "--to", "codex", "--src",
                                     s.dir / "cc", "--dst", s.root},
                                    "", {{"HOME", s.home}});
  EXPECT_EQ(mig.exitCode, 1);
  EXPECT_TRUE(mig.err.ends_with(
      "\nmigrate write failed: bundle field settings.raw: value nested deeper than 64 levels\n"))
      << mig.err;
  EXPECT_FALSE(fs::exists(s.root));
}

// One ordinary bundle (the full Claude Code home, hooks, plugins, MCP
// servers and settings included), one large one, and what each writer
// makes of them in an empty root.
class HostileRoots : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    refs_ = new TempDir;
    const RunResult r = runOstrivel({"export", "--from", "claude-code", "--root", kFullClaudeHome,
                                     "--out", *refs_ / "normal.json"},
                                    "", {{"HOME", refs_->path()}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // About 600 KB in files of 100 KB to 200 KB, which every writer writes
    // in some form, so a small disk fills part way.
    const std::string big(100 * 1024, 'b');
    std::string text =
        R"({"schema_version": "kestrove.v1", "source": {"tool": "claude-code"}, "instructions": [)";
    for (int i = 0; i < 3; ++i) {
      text += std::string(i ? "," : "") + R"({"id": "i)" + std::to_string(i) +
              R"(", "scope": "global", "title": "Big )" + std::to_string(i) + R"(", "body": ")" +
              big + "\"}";
    }
    text += R"(], "skills": [{"id": "s", "name": "big", "body": ")" + big +
            R"(", "files": [{"path": "big.txt", "content": ")" + big + big + R"("}]}],)";
    text += R"("agents": [{"id": "a", "name": "big", "system_prompt": ")" + big + R"("}],)";
    text += R"("memories": [{"id": "m", "name": "big", "type": "user", "body": ")" + big +
            R"("}]})";
    refs_->write("big.json", text);
    for (const std::string& tool : toolKeys()) {
      for (const char* kind : {"normal", "big"}) {
        const std::string root = *refs_ / (std::string(kind) + "-" + tool);
        const RunResult w = runOstrivel({"import", "--to", tool, "--in",
                                         *refs_ / (std::string(kind) + ".json"), "--root", root},
                                        "", {{"HOME", refs_->path()}, {"TZ", "UTC"}});
        ASSERT_EQ(w.exitCode, 0) << tool << " " << kind << ": " << w.err;
      }
    }
  }
  static void TearDownTestSuite() {
    delete refs_;
    refs_ = nullptr;
  }

  static std::string bundle(const char* kind) { return *refs_ / (std::string(kind) + ".json"); }
  static std::string reference(const char* kind, const std::string& tool) {
    return *refs_ / (std::string(kind) + "-" + tool);
  }

  static TempDir* refs_;
};

TempDir* HostileRoots::refs_ = nullptr;

// Paths of the regular files below `root`, relative.
std::vector<std::string> regularFilesBelow(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (!it->is_symlink(ec) && it->is_regular_file(ec)) {
      out.push_back(fs::relative(it->path(), root).string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(HostileRoots, LinksOutOfTheRootAreNeverWrittenThrough) {
  std::atomic<int> cases{0};
  forEachTool([&](const std::string& tool) {
    for (const bool topLevel : {true, false}) {
      SCOPED_TRACE(tool + (topLevel ? ": every top-level entry a link" : ": every file a link"));
      ++cases;
      Sandbox s;
      fs::copy(reference("normal", tool), s.root, fs::copy_options::recursive);
      int n = 0;
      const auto linkOut = [&](const fs::path& at) {
        const std::string target = s.outside + "/target-" + std::to_string(n++);
        if (fs::is_directory(at)) {
          fs::copy(at, target, fs::copy_options::recursive);
        } else {
          fs::copy_file(at, target);
        }
        fs::remove_all(at);
        fs::create_symlink(target, at);
      };
      if (topLevel) {
        std::vector<fs::path> entries;
        for (const auto& e : fs::directory_iterator(s.root)) entries.push_back(e.path());
        for (const fs::path& e : entries) linkOut(e);
        // The staging and snapshot directory too.
        s.dir.mkdir("outside/kestrove");
        fs::create_symlink(s.outside + "/kestrove", s.root + "/.kestrove");
      } else {
        for (const std::string& rel : regularFilesBelow(s.root)) linkOut(s.root + "/" + rel);
      }
      const Tree before = s.around();
      const RunResult r = s.import(tool, bundle("normal"));
      EXPECT_EQ(badEnding(r), "");
      EXPECT_EQ(s.around(), before);
    }
  });
  RecordProperty("cases", cases.load());
}

TEST_F(HostileRoots, NamedPipesWhereFilesGoAreNeverOpened) {
  std::atomic<int> cases{0};
  forEachTool([&](const std::string& tool) {
    for (const char* policy : {"overwrite", "merge"}) {
      SCOPED_TRACE(tool + " " + policy);
      ++cases;
      Sandbox s;
      fs::copy(reference("normal", tool), s.root, fs::copy_options::recursive);
      for (const std::string& rel : regularFilesBelow(s.root)) {
        const std::string at = s.root + "/" + rel;
        fs::remove(at);
        ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0) << at;
      }
      const Tree before = s.around();
      // A writer that opened a pipe would wait for a peer until the run's
      // time limit.
      const RunResult r = s.import(tool, bundle("normal"), policy);
      EXPECT_EQ(badEnding(r), "");
      EXPECT_EQ(s.around(), before);
    }
  });
  RecordProperty("cases", cases.load());
}

TEST_F(HostileRoots, ReadOnlyDirectoriesGiveAClearError) {
  int cases = 0;
  for (const std::string& tool : toolKeys()) {
    for (const bool rootToo : {true, false}) {
      SCOPED_TRACE(tool + (rootToo ? ": root and every directory read-only"
                                   : ": every directory below the root read-only"));
      ++cases;
      Sandbox s;
      fs::copy(reference("normal", tool), s.root, fs::copy_options::recursive);
      const std::string bundleCopy = s.dir / "bundle.json";
      fs::copy_file(bundle("normal"), bundleCopy);
      const std::string verdict = runUnprivileged(s.dir.path(), [&]() -> std::string {
        std::vector<std::string> dirs;
        for (auto it = fs::recursive_directory_iterator(s.root);
             it != fs::recursive_directory_iterator(); ++it) {
          if (it->is_directory()) dirs.push_back(it->path().string());
        }
        if (rootToo) dirs.push_back(s.root);
        for (const std::string& d : dirs) ::chmod(d.c_str(), 0555);
        const Tree before = s.around();
        const Tree inside = describeTree(s.root);
        const RunResult r = s.import(tool, bundleCopy);
        std::string out = badEnding(r);
        if (s.around() != before) out += " changed beside the root;";
        if (rootToo && describeTree(s.root) != inside) out += " changed a read-only root;";
        for (const std::string& d : dirs) ::chmod(d.c_str(), 0755);
        return out;
      });
      EXPECT_EQ(verdict, "");
    }
  }
  RecordProperty("cases", cases);
}

// On a disk too small for the write, at several sizes so that it fills at
// different points: the run fails clearly or fits, every file in the root is
// whole (what the same write makes on a large disk, or what stood there
// before), no temporary file is left, and nothing beside the root changes.
TEST_F(HostileRoots, AFullDiskLeavesNoFileCutShort) {
  int cases = 0;
  bool skipped = false;
  std::string skipReason;
  for (const std::string& tool : toolKeys()) {
    const std::string bigRef = reference("big", tool);
    const std::string normalRef = reference("normal", tool);
    for (const char* size : {"32k", "160k", "400k", "700k"}) {
      for (const bool existing : {false, true}) {
        SCOPED_TRACE(tool + " on " + size + (existing ? " over an earlier import" : ""));
        Sandbox s;
        const std::string disk = s.dir / "disk";
        const std::string root = disk + "/root";
        const std::string bundleCopy = s.dir / "big.json";
        fs::copy_file(bundle("big"), bundleCopy);
        const SmallDiskRun run = runOnSmallDisk(disk, size, [&]() -> std::string {
          std::string out;
          if (existing) {
            std::error_code ec;
            fs::copy(normalRef, root, fs::copy_options::recursive, ec);
            if (ec) return "";  // the earlier import does not fit: nothing to show
          }
          const Tree before = describeTree(s.dir.path(), "disk");
          const Tree old = existing ? describeTree(root) : Tree{};
          const RunResult r = runOstrivel(
              {"import", "--to", tool, "--in", bundleCopy, "--root", root, "--policy", "overwrite"},
              "", {{"HOME", s.home}, {"TZ", "UTC"}});
          out += badEnding(r);
          if (r.exitCode == 1 && r.err.find("no space left on device") == std::string::npos &&
              r.err.find("not enough free space in") == std::string::npos) {
            out += " failed for another reason: " + r.err;
          }
          if (describeTree(s.dir.path(), "disk") != before) out += " changed beside the disk;";
          for (const std::string& t : tempFilesBelow(root)) out += " left " + t + ";";
          if (!fs::exists(root)) return out;
          for (const std::string& rel : regularFilesBelow(root)) {
            if (rel.starts_with(".kestrove/")) continue;
            const std::string got = readFile(root + "/" + rel);
            if (got == readFile(bigRef + "/" + rel)) continue;
            if (existing && old.contains(rel) && got == readFile(normalRef + "/" + rel)) continue;
            // The manifest records where and when it was written: whole when
            // it reads as JSON.
            if (rel == "kestrove-manifest.json" && base::parseJson(got)) continue;
            out += " " + rel + " is neither the old nor the new file (" +
                   std::to_string(got.size()) + " bytes);";
          }
          return out;
        });
        if (!run.ran) {
          skipped = true;
          skipReason = run.text;
          break;
        }
        ++cases;
        EXPECT_EQ(run.text, "");
      }
      if (skipped) break;
    }
    if (skipped) break;
  }
  if (skipped) GTEST_SKIP() << "no small disk: the kernel refused it here (" << skipReason << ")";
  RecordProperty("cases", cases);
}

// A second migrate into a Codex home that cannot be finished leaves the home
// byte for byte as it was. What can be known before the first byte (a
// `skills/` that links into a dotfiles repository, a read-only directory, a
// disk without room for the write) is refused before anything is written or
// kept; a write that fails after its first file (a file-size limit the check
// cannot see) is undone from the snapshot it took. Each run exits 1 and says
// what happened.

// A Claude Code home at `src` (the example home) and the Codex home at
// `root` that a migrate of it wrote; the source then changes, so that the
// next migrate with --policy overwrite replaces AGENTS.md and the memories,
// makes a new memory and, when `bigFile` is not 0, copies a skill file of
// that many bytes. Returns what went wrong, or "".
std::string layHomes(const std::string& home, const std::string& src, const std::string& root,
                     std::size_t bigFile = 0) {
  fs::copy(kExampleClaudeHome, src, fs::copy_options::recursive);
  const RunResult first = runOstrivel(
      {"migrate", "--from", "claude-code", "--to", "codex", "--src", src, "--dst", root}, "",
      {{"HOME", home}});
  if (first.exitCode != 0) return "first migrate failed: " + first.err;
  fs::remove_all(root + "/.kestrove");
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() &&
        (name == "CLAUDE.md" || e.path().parent_path().filename() == "memory")) {
      writeFile(e.path(), readFile(e.path()) + "\nChanged since the first migrate.\n");
    }
  }
  writeFile(src + "/memory/new_notes.md", "---\nname: new notes\ntype: reference\n---\nNew.\n");
  if (bigFile > 0) writeFile(src + "/skills/release-notes/big.txt", std::string(bigFile, 'n'));
  return "";
}

std::vector<std::string> migrateArgs(const std::string& src, const std::string& root) {
  return {"migrate", "--from", "claude-code", "--to", "codex", "--src", src,
          "--dst",   root,     "--policy",    "overwrite"};
}

TEST(FailedWrite, ALinkedSkillsDirectoryIsRefusedBeforeAnythingIsWritten) {
  TempDir tmp;
  const std::string src = tmp / "claude";
  const std::string root = tmp / "codex";
  ASSERT_EQ(layHomes(tmp / "home", src, root), "");
  // The skills live in a dotfiles repository, and the home links to them.
  fs::create_directories(tmp / "dotfiles");
  fs::rename(root + "/skills", tmp / "dotfiles/skills");
  fs::create_directory_symlink(tmp / "dotfiles/skills", root + "/skills");
  const std::string before = treeListing(tmp.path());

  const RunResult r = runOstrivel(migrateArgs(src, root), "", {{"HOME", tmp / "home"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.ends_with("migrate write failed: refusing to follow symbolic link " + root +
                              "/skills\n"))
      << r.err;
  EXPECT_EQ(r.err.find("rollback snapshot:"), std::string::npos) << r.err;
  EXPECT_EQ(treeListing(tmp.path()), before) << "the home and the dotfiles stay as they were";
}

TEST(FailedWrite, AReadOnlyDirectoryIsRefusedBeforeAnythingIsWritten) {
  TempDir tmp;
  const std::string src = tmp / "claude";
  const std::string root = tmp / "codex";
  ASSERT_EQ(layHomes(tmp / "home", src, root), "");
  const std::string memories = root + "/memories/imported-claude";
  ASSERT_TRUE(fs::is_directory(memories));
  const std::string got = runUnprivileged(tmp.path(), [&]() -> std::string {
    ::chmod(memories.c_str(), 0555);
    const std::string before = treeListing(root);
    // The root lock lives in the state directory, which must be the
    // ordinary user's own.
    const RunResult r = runOstrivel(migrateArgs(src, root), "",
                                    {{"HOME", tmp / "home"}, {"XDG_STATE_HOME", tmp / "state"}});
    std::string out = "exit " + std::to_string(r.exitCode) + "\n";
    const std::string want =
        "\nmigrate write failed: unwritable directory at \"" + memories + "\": permission denied\n";
    if (!r.err.ends_with(want)) out += r.err;
    if (treeListing(root) != before) out += "the home changed\n";
    ::chmod(memories.c_str(), 0755);
    return out;
  });
  EXPECT_EQ(got, "exit 1\n");
}

TEST(FailedWrite, ADiskWithoutRoomForTheWriteIsRefusedAndTheSnapshotRemoved) {
  TempDir tmp;
  const std::string disk = tmp / "disk";
  const SmallDiskRun run = runOnSmallDisk(disk, "3m", [&]() -> std::string {
    const std::string src = tmp / "claude";
    const std::string root = disk + "/codex";
    // The new memory alone takes more than the disk has left.
    if (std::string bad = layHomes(tmp / "home", src, root, 4 << 20); !bad.empty()) return bad;
    const std::string before = treeListing(root);
    const RunResult r = runOstrivel(migrateArgs(src, root), "", {{"HOME", tmp / "home"}});
    std::string out = "exit " + std::to_string(r.exitCode) + "\n";
    const std::string want = "migrate write failed: not enough free space in \"" + root + "\"";
    if (r.err.find(want) == std::string::npos) out += r.err;
    if (treeListing(root) != before) out += "the home changed\n";
    return out;
  });
  if (!run.ran) GTEST_SKIP() << "no small disk here: " << run.text;
  EXPECT_EQ(run.text, "exit 1\n");
}

// Into a root that holds nothing yet the write is planned only when the disk
// might not take it; then the plan refuses it before its first byte, for a
// root that does not exist and an empty one alike, and leaves the disk as it
// was.
TEST(FailedWrite, AFreshRootOnADiskWithoutRoomIsRefusedBeforeAnythingIsWritten) {
  for (const bool made : {false, true}) {
    SCOPED_TRACE(made ? "an empty root" : "no root yet");
    TempDir tmp;
    const std::string src = tmp / "claude";
    fs::copy(kExampleClaudeHome, src, fs::copy_options::recursive);
    writeFile(src + "/skills/release-notes/big.txt", std::string(std::size_t{2} << 20, 'n'));
    const std::string disk = tmp / "disk";
    const SmallDiskRun run = runOnSmallDisk(disk, "1m", [&]() -> std::string {
      const std::string root = disk + "/codex";
      if (made) fs::create_directory(root);
      const std::string before = treeListing(disk);
      const RunResult r = runOstrivel(
          {"migrate", "--from", "claude-code", "--to", "codex", "--src", src, "--dst", root}, "",
          {{"HOME", tmp / "home"}});
      std::string out = "exit " + std::to_string(r.exitCode) + "\n";
      const std::string want = "migrate write failed: not enough free space in \"" + root + "\"";
      if (r.err.find(want) == std::string::npos) out += r.err;
      if (treeListing(disk) != before) out += "the disk changed\n";
      return out;
    });
    if (!run.ran) GTEST_SKIP() << "no small disk here: " << run.text;
    EXPECT_EQ(run.text, "exit 1\n");
  }
}

TEST(FailedWrite, AWriteThatFailsPartWayIsUndoneFromItsSnapshot) {
  TempDir tmp;
  const std::string src = tmp / "claude";
  const std::string root = tmp / "codex";
  // Larger than the file-size limit below, which the files already in the
  // home and the snapshot's copies of them stay under.
  ASSERT_EQ(layHomes(tmp / "home", src, root, 256 << 10), "");
  const std::string before = treeListing(root);

  // A file-size limit (a quota would do the same) stops the write at the big
  // skill file, after AGENTS.md and the memories were replaced and the new
  // memory made: all that the check before the write cannot foresee.
  std::string command = "trap '' XFSZ; ulimit -f 128; HOME=" + shellQuote(tmp / "home") +
                        " exec " + shellQuote(ostrivelBinary().path);
  for (const std::string& a : migrateArgs(src, root)) command += " " + shellQuote(a);
  const ShellResult r = shell(command);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nmigrate write failed: write " + root +
                              "/skills/release-notes/big.txt: file too large\n"
                              "undone: removed the 1 file this run wrote and put back the 4 it "
                              "replaced; " +
                              root + " is as it was, and its snapshot was removed\n"))
      << r.out;
  EXPECT_EQ(treeListing(root), before);
}

}  // namespace
}  // namespace ostrivel::testing
