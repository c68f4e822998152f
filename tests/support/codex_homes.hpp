#pragma once

// Keeps the Codex homes that tests write for the Codex CLI check of the test
// command (tests/codex-cli/run.sh), which runs the real Codex CLI over them
// once the tests are done. Only when the environment variable
// OSTRIVEL_CODEX_HOMES names a directory; otherwise nothing is kept.
//
// Only what that check reads is kept: config.toml, skills/ and the plugin
// marketplace that config.toml points to. Homes alike in these (the path of
// their root aside) are kept once, under a name made of their digest, with
// the root's path in config.toml replaced by the copy's; a file "ORIGIN"
// beside them names the test that first wrote such a home.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "signing/sha.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {

// Whether the Codex CLI check reads the entry `rel` of a Codex home.
inline bool readByCodexCliCheck(std::string_view rel) {
  for (std::string_view dir : {"skills", "kestrove-marketplace"}) {
    if (rel == dir || (rel.starts_with(dir) && rel.size() > dir.size() && rel[dir.size()] == '/'))
      return true;
  }
  return rel == "config.toml";
}

// `text` with every occurrence of `from` replaced by `to`.
inline std::string replacedCodexRoot(std::string text, const std::string& from,
                                     const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Keeps the Codex home at `root`, whose tree (as `treeSnapshot` gives it) is
// `tree`, for the Codex CLI check; `origin` says which test wrote it.
inline void keepCodexHomeForCli(const std::string& root, const Tree& tree,
                                const std::string& origin) {
  const char* dir = std::getenv("OSTRIVEL_CODEX_HOMES");
  if (dir == nullptr || *dir == '\0') return;
  namespace fs = std::filesystem;
  constexpr std::string_view kRootMark = "\x01root\x01";
  std::string digestInput;
  for (const auto& [rel, value] : tree) {
    if (!readByCodexCliCheck(rel)) continue;
    digestInput += rel + '\0' + replacedCodexRoot(value, root, std::string(kRootMark)) + '\0';
  }
  const std::string name = signing::sha256Hex(digestInput).substr(0, 24);
  const fs::path kept = fs::path(dir) / name;
  std::error_code ec;
  if (fs::exists(kept, ec)) return;

  // Laid out beside its place and renamed into it whole: test processes
  // running at once may keep the same home.
  static std::atomic<int> serial{0};
  const fs::path part =
      fs::path(dir) / (name + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  fs::create_directories(part, ec);
  ASSERT_FALSE(ec) << part << ": " << ec.message();
  for (const auto& [rel, value] : tree) {
    if (!readByCodexCliCheck(rel)) continue;
    const fs::path p = part / rel;
    if (value == "dir") {
      fs::create_directories(p, ec);
    } else if (value.starts_with("link -> ")) {
      fs::create_directories(p.parent_path(), ec);
      fs::create_symlink(value.substr(8), p, ec);
    } else {
      fs::create_directories(p.parent_path(), ec);
      const std::size_t colon = value.find(':');
      std::string content = value.substr(colon + 1);
      if (rel == "config.toml") content = replacedCodexRoot(content, root, kept.string());
      std::ofstream(p, std::ios::binary) << content;
      fs::permissions(p, static_cast<fs::perms>(std::stoi(value.substr(0, colon)) & 0777), ec);
    }
    ASSERT_FALSE(ec) << p << ": " << ec.message();
  }
  std::ofstream(part / "ORIGIN") << origin << "\n";
  fs::rename(part, kept, ec);
  if (ec) fs::remove_all(part, ec);  // kept by another process meanwhile
}

}  // namespace ostrivel::testing
