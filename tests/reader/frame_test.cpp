#include "reader/frame.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/fs.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::reader {
namespace {

using ostrivel::testing::TempDir;

std::string currentDir() {
  char* cwd = ::getcwd(nullptr, 0);
  std::string out = cwd != nullptr ? cwd : "";
  std::free(cwd);
  return out;
}

// Changes into `dir` for the scope of a test and back afterwards.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir) : saved_(currentDir()) {
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~ScopedChdir() { (void)::chdir(saved_.c_str()); }
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::string saved_;
};

TEST(FrameTest, AbsRootMakesRelativeRootsAbsolute) {
  TempDir tmp;
  tmp.mkdir("home/.claude");
  ScopedChdir in(tmp / "home");
  const std::string cwd = currentDir();

  EXPECT_EQ(absRoot(".").value(), cwd);
  EXPECT_EQ(absRoot("").value(), cwd);
  EXPECT_EQ(absRoot(".claude/").value(), cwd + "/.claude");
  EXPECT_EQ(absRoot("/x/./y/../z").value(), "/x/z");

  const schema::Bundle b = startBundle("codex", absRoot(".").value());
  EXPECT_EQ(b.SchemaVersion, "kestrove.v1");
  EXPECT_EQ(b.Source.Tool, "codex");
  EXPECT_EQ(b.Source.Root, cwd);
  EXPECT_TRUE(b.Source.ReadOnly);
  EXPECT_EQ(b.ExportedAt.offsetSeconds, 0);
  EXPECT_FALSE(b.ExportedAt.isZero());
}

TEST(FrameTest, AbsRootErrorNamesTheStep) {
  TempDir tmp;
  tmp.mkdir("gone");
  ScopedChdir in(tmp / "gone");
  ASSERT_EQ(::rmdir((tmp / "gone").c_str()), 0);
  auto root = absRoot(".claude");
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().message, "abs root: getwd: no such file or directory");
}

TEST(FrameTest, StepErrorsBecomeWarningsAndKeepWhatTheStepAppended) {
  TempDir tmp;
  schema::Bundle b;
  const std::string settings = tmp / "settings.json";

  runStep(b, "CLAUDE.md: ", [&]() -> Status {
    schema::Instruction i;
    i.ID = "claude-md-global";
    b.Instructions.push_back(i);
    return {};
  });
  runStep(b, "settings.json: ", [&]() -> Status {
    schema::MCPServer s;
    s.ID = "mcp-early";
    b.MCPServers.push_back(s);
    TRY(base::readFile(settings));
    b.MCPServers.push_back(s);  // never reached
    return {};
  });
  runQuietStep([&]() -> Status { return fail("dropped"); });
  runStep(b, "agent-memory/: ", [&]() -> Status { return fail("lstat x: not a directory"); });

  ASSERT_EQ(b.Instructions.size(), 1u);
  ASSERT_EQ(b.MCPServers.size(), 1u);
  EXPECT_EQ(b.MCPServers[0].ID, "mcp-early");
  EXPECT_EQ(b.Warnings, (std::vector<std::string>{
                            "settings.json: open " + settings + ": no such file or directory",
                            "agent-memory/: lstat x: not a directory"}));
}

TEST(FrameTest, FinishBundleDistilsTheIdentity) {
  schema::Bundle b;
  schema::Instruction i;
  i.Body = "# Mission\nShip it.\n";
  i.Scope = "project";
  b.Instructions.push_back(i);
  finishBundle(b);
  EXPECT_EQ(b.Identity.Mission, "") << "a project rule's sections are its own";
  i.Scope = "global";
  b.Instructions.push_back(i);
  finishBundle(b);
  EXPECT_EQ(b.Identity.Mission, "Ship it.");
}

}  // namespace
}  // namespace ostrivel::reader
