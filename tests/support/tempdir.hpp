#pragma once

// A temporary directory per test, with helpers to lay out a small tree from a
// map of path -> content and to list a tree afterwards. The directory is removed
// when the test passes and left behind (its path printed) when it fails.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace ostrivel::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ostrivel-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info != nullptr && info->result() != nullptr && info->result()->Failed()) {
      std::cerr << "left test directory: " << path_ << "\n";
      return;
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes `content` to `rel` below the directory, creating parents; `mode` is
  // applied with chmod so the umask does not interfere.
  void write(const std::string& rel, const std::string& content, mode_t mode = 0644) const {
    const std::filesystem::path p = std::filesystem::path(path_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << content;
    f.close();
    ::chmod(p.c_str(), mode);
  }

  void writeAll(const std::map<std::string, std::string>& files) const {
    for (const auto& [rel, content] : files) write(rel, content);
  }

  void mkdir(const std::string& rel) const {
    std::filesystem::create_directories(std::filesystem::path(path_) / rel);
  }

  void symlink(const std::string& target, const std::string& rel) const {
    const std::filesystem::path p = std::filesystem::path(path_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(target, p);
  }

  [[nodiscard]] std::string read(const std::string& rel) const {
    std::ifstream f(std::filesystem::path(path_) / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  [[nodiscard]] bool exists(const std::string& rel) const {
    std::error_code ec;
    return std::filesystem::exists(
        std::filesystem::symlink_status(std::filesystem::path(path_) / rel, ec));
  }

  // Every entry below the directory, relative, "/"-separated, sorted; a
  // directory ends with "/".
  [[nodiscard]] std::vector<std::string> list() const {
    std::vector<std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(path_);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      std::string rel = std::filesystem::relative(it->path(), path_).string();
      if (it->is_directory() && !it->is_symlink()) rel += "/";
      out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string path_;
};

}  // namespace ostrivel::testing
