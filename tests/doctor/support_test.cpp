#include "doctor/support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/json.hpp"
#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::doctor {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(SupportVersionTest, OnlyPublishedVersionFormsAreReported) {
  for (const char* v : {"latest-20260911", "dev", "v1.2", "1.2.3", "v1234.5678.9012"}) {
    EXPECT_EQ(supportVersion(v), v);
  }
  for (const char* v : {"latest-123", "v12345.1", "Dev", "", "1", "v1.2.3.4", "1.2-rc1", "dev\n",
                        " 1.2", "latest-202609110"}) {
    EXPECT_EQ(supportVersion(v), "unavailable") << v;
  }
  EXPECT_EQ(supportVersion(std::string(40, '1')), "unavailable");
}

TEST(SupportStatusTest, DirectoryStatusWords) {
  TempDir dir;
  dir.mkdir("plain");
  dir.mkdir("locked");
  ::chmod((dir / "locked").c_str(), 0300);
  dir.write("file", "x");
  dir.symlink(dir / "plain", "link");
  EXPECT_EQ(directoryStatus(dir / "plain"), "directory_present");
  EXPECT_EQ(directoryStatus(dir / "locked"), "restricted_permissions");
  EXPECT_EQ(directoryStatus(dir / "file"), "not_directory");
  EXPECT_EQ(directoryStatus(dir / "link"), "symlink_not_inspected");
  EXPECT_EQ(directoryStatus(dir / "absent"), "missing");
  EXPECT_EQ(directoryStatus(dir / "file/below"), "unavailable");  // not a directory on the way
  ::chmod((dir / "locked").c_str(), 0700);
}

std::string toolStatuses(const SupportReport& r) {
  std::string out;
  for (const SupportTool& t : r.Tools) out += t.Tool + "=" + t.DefaultRootStatus + " ";
  return out;
}

TEST(SupportReportTest, ToolRowsOfAFixtureHome) {
  TempDir home;
  home.mkdir(".claude");
  ::chmod((home / ".claude").c_str(), 0300);
  home.write(".cursor", "not a directory");
  home.mkdir("real-codex");
  home.symlink(home / "real-codex", ".codex");
  const ScopedEnv env("HOME", home.path());
  const SupportReport r = Support("latest-20260911");
  ::chmod((home / ".claude").c_str(), 0700);
  EXPECT_EQ(r.HomeStatus, "directory_present");
  EXPECT_EQ(toolStatuses(r),
            "claude-code=restricted_permissions cursor=not_directory "
            "codex=symlink_not_inspected openclaw=missing ");
  EXPECT_EQ(r.CLIVersion, "latest-20260911");

  const std::string json = EncodeSupportJson(r);
  // No path, no user name: the home appears nowhere.
  EXPECT_EQ(json.find(home.path()), std::string::npos);
  EXPECT_EQ(json.find("real-codex"), std::string::npos);
  auto parsed = base::parseJson(json);
  ASSERT_TRUE(parsed);
  // The keys in the record's order, as they stand in the text.
  std::vector<std::string> keys;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
    return json.find("\"" + a + "\":") < json.find("\"" + b + "\":");
  });
  const std::vector<std::string> expected = {
      "schema_version",    "mode",  "cli_version", "executable_sha256",
      "executable_status", "os",    "arch",        "home_status",
      "root_scope",        "tools", "network",     "migration",
      "target_runtime"};
  EXPECT_EQ(json.find("{\"schema_version\":1,\"mode\":\"offline_support\","), 0u) << json;
  struct stat self {};
  ASSERT_EQ(::stat("/proc/self/exe", &self), 0);
  if (self.st_size <= 128LL * 1024 * 1024) {
    EXPECT_EQ(keys, expected);
    EXPECT_EQ((*parsed)["executable_status"], "available");
    EXPECT_EQ((*parsed)["executable_sha256"].get<std::string>().size(), 64u);
  } else {
    // Too big to be digested: the key is left out.
    auto without = expected;
    without.erase(without.begin() + 3);
    EXPECT_EQ(keys, without);
    EXPECT_EQ((*parsed)["executable_status"], "unavailable");
  }
  EXPECT_EQ((*parsed)["root_scope"], "four_default_home_directories_only");
  EXPECT_EQ((*parsed)["network"], "not_tested");
}

TEST(SupportReportTest, NoUsableHomeMakesEveryRowUnavailable) {
  TempDir dir;
  dir.mkdir("real/.claude");
  dir.symlink(dir / "real", "home-link");
  dir.write("home-file", "x");
  struct Case {
    std::optional<std::string> home;
    const char* status;
  };
  const std::vector<Case> cases = {{std::nullopt, "unavailable"},
                                   {"", "unavailable"},
                                   {dir / "home-link", "symlink_not_inspected"},
                                   {dir / "home-file", "not_directory"},
                                   {dir / "absent", "missing"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home.value_or("(unset)"));
    const ScopedEnv env("HOME", c.home);
    const SupportReport r = Support("bogus version");
    EXPECT_EQ(r.HomeStatus, c.status);
    EXPECT_EQ(toolStatuses(r),
              "claude-code=unavailable cursor=unavailable codex=unavailable openclaw=unavailable ");
    EXPECT_EQ(r.CLIVersion, "unavailable");
  }
}

TEST(SupportDigestTest, RegularFilesWithinTheLimitOnly) {
  TempDir dir;
  dir.write("abc", "abc");
  EXPECT_EQ(fileDigest(dir / "abc", 3),
            std::make_pair(
                std::string("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
                std::string("available")));
  const auto unavailable = std::make_pair(std::string(), std::string("unavailable"));
  EXPECT_EQ(fileDigest(dir / "abc", 2), unavailable);
  EXPECT_EQ(fileDigest(dir / "missing", 100), unavailable);
  EXPECT_EQ(fileDigest(dir.path(), 100), unavailable);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(fileDigest(dir / "fifo", 100), unavailable);  // and returns at once
}

TEST(SupportDigestTest, AnExecutablePastTheLimitIsNotRead) {
  TempDir dir;
  // Sparse: 128 MiB and one byte without writing them.
  const std::string big = dir / "big";
  dir.write("big", "");
  ASSERT_EQ(::truncate(big.c_str(), 128LL * 1024 * 1024 + 1), 0);
  EXPECT_EQ(fileDigest(big, 128LL * 1024 * 1024).second, "unavailable");
}

TEST(SupportEncodeTest, AnEmptyDigestLeavesItsKeyOut) {
  SupportReport r;
  r.ExecutableStatus = "unavailable";
  const std::string json = EncodeSupportJson(r);
  EXPECT_EQ(json.find("executable_sha256"), std::string::npos);
  EXPECT_NE(json.find("\"executable_status\":\"unavailable\""), std::string::npos);
  EXPECT_EQ(json.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace ostrivel::doctor
