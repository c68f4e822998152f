// The round-trip table over every tool's registered cases: the tool's writer
// lays a bundle out in an empty root, the tool's reader gives back what
// carries over, a second write under merge changes no file, and a dry run
// lists exactly the files the real write created.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cli/tools.hpp"
#include "schema/bundle_json.hpp"
#include "support/round_trip.hpp"
#include "support/tempdir.hpp"
#include "writer/policy.hpp"

namespace ostrivel::testing {

// Failures name the case, not the bytes of its record.
inline void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << c.tool << "/" << c.name;
}

}  // namespace ostrivel::testing

namespace ostrivel::cli {
namespace {

using ostrivel::testing::RoundTripCase;
using ostrivel::testing::TempDir;

std::vector<RoundTripCase> allCases() {
  std::vector<RoundTripCase> out;
  for (const auto& cases : ostrivel::testing::roundTripRegistry()) {
    for (RoundTripCase& c : cases()) out.push_back(std::move(c));
  }
  return out;
}

// One entry below a root as a second write must leave it: kind, permission
// bits, inode, modification time to the nanosecond and the bytes of a file,
// the target of a link.
struct EntryState {
  std::string kind;
  mode_t mode = 0;
  ino_t inode = 0;
  std::int64_t mtimeNanos = 0;
  std::string content;
  bool operator==(const EntryState&) const = default;
};

std::map<std::string, EntryState> stateOf(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, EntryState> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) {
      ADD_FAILURE() << "lstat " << it->path();
      continue;
    }
    EntryState e;
    e.mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      e.kind = "dir";
    } else {
      e.inode = st.st_ino;
      e.mtimeNanos =
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
      if (S_ISREG(st.st_mode)) {
        e.kind = "file";
        std::ifstream f(it->path(), std::ios::binary);
        e.content.assign(std::istreambuf_iterator<char>(f), {});
      } else if (S_ISLNK(st.st_mode)) {
        e.kind = "link";
        e.content = fs::read_symlink(it->path()).string();
      } else {
        e.kind = "other";
      }
    }
    out[rel] = std::move(e);
  }
  return out;
}

std::set<std::string> filesOfState(const std::map<std::string, EntryState>& state) {
  std::set<std::string> out;
  for (const auto& [rel, e] : state) {
    if (e.kind != "dir") out.insert(rel);
  }
  return out;
}

// The bundle as text for comparison: export time and source root cleared,
// the case's own clearing applied, and the temporary directory's path in any
// text replaced by a placeholder.
std::string comparableText(schema::Bundle b, const RoundTripCase& c, const std::string& tmp) {
  b.ExportedAt = {};
  b.Source.Root.clear();
  if (c.normalise) c.normalise(b);
  auto text = schema::encodeBundle(b);
  if (!text) {
    ADD_FAILURE() << "encode: " << text.error().message;
    return {};
  }
  std::string out = std::move(*text);
  for (std::size_t pos = 0; (pos = out.find(tmp, pos)) != std::string::npos;) {
    out.replace(pos, tmp.size(), "<TMP>");
  }
  return out;
}

Status writeWith(const ToolEntry& tool, const schema::Bundle& bundle, const std::string& root,
                 writer::WritePolicy policy, std::vector<writer::DryRunEntry>* dryRun = nullptr,
                 bool countBytes = true) {
  writer::WriteOptions options;
  options.Policy = policy;
  options.DryRun = dryRun != nullptr;
  options.DryRunEntries = dryRun;
  options.CountBytes = countBytes;
  return tool.writer(bundle, root, options);
}

// Each entry's path and whether it is kept, in write order.
std::vector<std::pair<std::string, bool>> pathsOf(const std::vector<writer::DryRunEntry>& entries) {
  std::vector<std::pair<std::string, bool>> out;
  for (const writer::DryRunEntry& e : entries) out.emplace_back(e.Path, e.Skipped);
  return out;
}

class ToolRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ToolRoundTrip);

TEST_P(ToolRoundTrip, WriteReadMergeAndDryRun) {
  const RoundTripCase& c = GetParam();
  const ToolEntry* tool = findTool(c.tool);
  ASSERT_NE(tool, nullptr) << c.tool;
  ASSERT_NE(tool->writer, nullptr) << c.tool << " has no writer";
  ASSERT_NE(tool->reader, nullptr) << c.tool << " has no reader";
  ASSERT_TRUE(c.expected) << c.name << " has no expected bundle";

  TempDir tmp;
  const std::string root = tmp / "root";
  tmp.mkdir("root");

  // Written into an empty root and read back.
  const Status wrote = writeWith(*tool, c.bundle, root, writer::WritePolicy::Strict);
  ASSERT_TRUE(wrote) << wrote.error().message;
  const auto written = stateOf(root);
  auto read = tool->reader(root, false, reader::SessionContent::kInMemory);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(comparableText(*read, c, tmp.path()),
            comparableText(c.expected(c.bundle), c, tmp.path()));

  // Written again under merge: every file is the one the first write made.
  const Status again = writeWith(*tool, c.bundle, root, writer::WritePolicy::Merge);
  ASSERT_TRUE(again) << again.error().message;
  const auto afterMerge = stateOf(root);
  for (const auto& [rel, e] : afterMerge) {
    const auto before = written.find(rel);
    if (before == written.end()) {
      ADD_FAILURE() << "the merge created " << rel;
    } else if (!(before->second == e)) {
      ADD_FAILURE() << "the merge changed " << rel;
    }
  }
  for (const auto& [rel, e] : written) {
    if (afterMerge.count(rel) == 0) ADD_FAILURE() << "the merge removed " << rel;
  }

  // A dry run into another empty root creates nothing and lists the files
  // the real write created.
  const std::string dryRoot = tmp / "dry";
  tmp.mkdir("dry");
  std::vector<writer::DryRunEntry> entries;
  const Status dry = writeWith(*tool, c.bundle, dryRoot, writer::WritePolicy::Strict, &entries);
  ASSERT_TRUE(dry) << dry.error().message;
  EXPECT_TRUE(stateOf(dryRoot).empty()) << "the dry run created files";
  std::set<std::string> listed;
  for (const writer::DryRunEntry& e : entries) {
    const std::string rel = std::filesystem::path(e.Path).lexically_relative(dryRoot).string();
    EXPECT_FALSE(rel.empty() || rel.starts_with("..")) << e.Path << " is outside the root";
    listed.insert(rel);
  }
  std::set<std::string> created = filesOfState(written);
  if (const auto it = ostrivel::testing::dryRunUnlistedRegistry().find(c.tool);
      it != ostrivel::testing::dryRunUnlistedRegistry().end()) {
    for (const std::string& rel : it->second) created.erase(rel);
  }
  EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.end()),
            std::vector<std::string>(created.begin(), created.end()));

  // The check before a write plans it without counting bytes where the
  // disk surely has room: the same files, kept or not, in the same order,
  // into an empty root and over what the first write made, under every
  // policy.
  for (const auto& [into, policy] :
       {std::pair{dryRoot, writer::WritePolicy::Strict}, std::pair{root, writer::WritePolicy::Merge},
        std::pair{root, writer::WritePolicy::Overwrite}}) {
    SCOPED_TRACE(into + " under " + std::string(writer::String(policy)));
    std::vector<writer::DryRunEntry> counted;
    std::vector<writer::DryRunEntry> paths;
    const Status a = writeWith(*tool, c.bundle, into, policy, &counted);
    const Status b = writeWith(*tool, c.bundle, into, policy, &paths, false);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(pathsOf(paths), pathsOf(counted));
  }
  EXPECT_TRUE(stateOf(dryRoot).empty()) << "a plan created files";
  EXPECT_EQ(stateOf(root), afterMerge) << "a plan changed the root";
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolRoundTrip, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<RoundTripCase>& param) {
                           return param.param.name;
                         });

}  // namespace
}  // namespace ostrivel::cli
