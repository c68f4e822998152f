// The room a write into an empty root is checked against without a dry run
// of it: the bound from the bundle's sizes covers what every writer really
// writes, from every fixture home, with its bodies in memory or on disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/tools.hpp"
#include "support/tempdir.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::writer {
namespace {

namespace fs = std::filesystem;

std::int64_t bytesBelow(const fs::path& dir) {
  std::int64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && !e.is_symlink()) total += static_cast<std::int64_t>(e.file_size());
  }
  return total;
}

TEST(WriteSizeBound, CoversWhatEveryWriterWritesFromEveryFixtureHome) {
  const struct {
    const char* tool;
    const char* home;
  } sources[] = {
      {"claude-code", "claude-home-full"},
      {"claude-code", "tricky-claude-home"},
      {"claude-code", "claude-home-collection"},
      {"codex", "codex-home"},
      {"cursor", "cursor-home"},
      {"cline", "cline-home"},
      {"roo", "roo-home"},
      {"continue", "continue-home"},
      {"goose", "goose-home"},
      {"openclaw", "openclaw-home"},
      {"zed", "zed-home"},
      {"aider", "aider-home"},
      {"chatgpt", "chatgpt-home"},
      {"claude-ai", "claude-ai-home"},
  };
  for (const auto& source : sources) {
    for (const auto content :
         {reader::SessionContent::kInMemory, reader::SessionContent::kCarriedOnDisk}) {
      auto bundle = cli::readTargetWithOptions(
          source.tool, std::string(OSTRIVEL_FIXTURES) + "/" + source.home, true, content);
      ASSERT_TRUE(bundle) << bundle.error().message;
      const std::int64_t bound = writeSizeBound(*bundle);
      for (const cli::ToolEntry& target : cli::toolTable()) {
        if (target.writer == nullptr) continue;
        SCOPED_TRACE(std::string(source.home) + " into " + std::string(target.key));
        testing::TempDir tmp;
        const std::string root = tmp / "root";
        ASSERT_TRUE(cli::writeTarget(target.key, *bundle, root, WritePolicy::Strict, false, false,
                                     nullptr));
        EXPECT_LE(bytesBelow(root), bound);
      }
    }
  }
}

}  // namespace
}  // namespace ostrivel::writer
