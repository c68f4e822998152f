// What the hub keeps on this machine: where, the locks of hubs and target
// roots, and the digests of enabled recipes.

#include "harnesssync/local_state.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::harnesssync {
namespace {

using namespace std::chrono_literals;
using ostrivel::testing::ScopedEnv;
using ostrivel::testing::TempDir;

// XDG_STATE_HOME wins when it is absolute. A relative value such as "rel/state" is passed over for
// HOME rather than reported, while a relative HOME is an error because nothing is left to fall
// back on.
TEST(LocalState, LiesInTheUsersStateDirectory) {
  struct Case {
    std::optional<std::string> home, xdg;
    std::string want;  // the directory, or the error
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {"/h", std::nullopt, "/h/.local/state/ostrivel", true},
           {"/h", "/x/state", "/x/state/ostrivel", true},
           {"/h", "rel/state", "/h/.local/state/ostrivel", true},
           {std::nullopt, std::nullopt,
            "no home directory for ostrivel's local state (HOME is not set)", false},
           {"rel", std::nullopt,
            "HOME is not an absolute path; no place for ostrivel's local state", false},
       }) {
    ScopedEnv home("HOME", c.home);
    ScopedEnv xdg("XDG_STATE_HOME", c.xdg);
    auto dir = LocalStateDir();
    ASSERT_EQ(dir.has_value(), c.ok) << c.want;
    EXPECT_EQ(c.ok ? *dir : dir.error().message, c.want);
  }
}

TEST(LocalState, OneLockPerHubWhateverItsSpelling) {
  // The link and the directory give one hub two spellings.
  TempDir dir;
  ScopedEnv home("HOME", dir / "home");
  ScopedEnv xdg("XDG_STATE_HOME", std::nullopt);
  dir.mkdir("hub");
  dir.symlink(dir / "hub", "link");
  auto held = LockHub(dir / "hub");
  ASSERT_TRUE(held) << held.error().message;

  // The message quotes the path as this caller spelled it, not as the holder did. The pid is the
  // test's own, since one process makes both attempts.
  const std::string message = "hub " + dir / "link" + " is in use by another ostrivel run (pid " +
                              std::to_string(::getpid()) + "); try again when it has finished";
  // Only a lower bound is checked: the second attempt must wait out its 100ms, and a slow machine
  // cannot fail the test.
  const auto start = std::chrono::steady_clock::now();
  auto second = LockHub(dir / "link", 100ms);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, message);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  // A hub that does not exist yet, below a link, is the same hub too.
  EXPECT_FALSE(LockHub(dir / "link/../hub", 0ms));
  // This succeeds while the hub above it is still locked, so a lock covers one path and not the
  // tree below it.
  auto below = LockHub(dir / "hub/new");
  ASSERT_TRUE(below);
  EXPECT_FALSE(LockHub(dir / "link/new", 0ms));

  // Another hub is another lock.
  EXPECT_TRUE(LockHub(dir / "other", 0ms));

  *held = base::FileLock();
  // Assigning an empty FileLock over the held one released it, so no wait is needed now.
  EXPECT_TRUE(LockHub(dir / "link", 0ms));
  // Nothing is added to the hub itself.
  EXPECT_FALSE(dir.exists("hub/new"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "hub"));
}

TEST(LocalState, EnabledRecipeDigests) {
  TempDir dir;
  ScopedEnv home("HOME", dir / "home");
  ScopedEnv xdg("XDG_STATE_HOME", dir / "state");
  auto none = EnabledRecipeDigest(dir / "hub");
  ASSERT_TRUE(none);
  // There are two layers here: the lookup succeeded, and the optional inside it is empty because
  // no recipe was recorded.
  EXPECT_FALSE(*none);
  EXPECT_FALSE(dir.exists("state"));
  ASSERT_TRUE(RecordEnabledRecipe(dir / "hub", "abc"));
  ASSERT_TRUE(RecordEnabledRecipe(dir / "hub2", "def"));
  ASSERT_TRUE(RecordEnabledRecipe(dir / "hub", "123"));
  // The later record replaced "abc" for this hub, and hub2 kept its own.
  EXPECT_EQ(EnabledRecipeDigest(dir / "hub").value(), "123");
  EXPECT_EQ(EnabledRecipeDigest(dir / "hub2").value(), "def");
  EXPECT_FALSE(EnabledRecipeDigest(dir / "hub3").value());
  EXPECT_FALSE(dir.exists("home"));
}

}  // namespace
}  // namespace ostrivel::harnesssync
