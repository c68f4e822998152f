#pragma once

// A whole directory tree as a map, for comparing a tree before and after a
// write: a file as "<mode>:<bytes>", a link as "link -> <target>", a directory
// as "dir". Nothing is followed. Beside it, what tests list of a tree: its
// files, the paths that changed, the writer's temporary files left in it.

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "writer/file_writer.hpp"

namespace ostrivel::testing {

using Tree = std::map<std::string, std::string>;

inline Tree treeSnapshot(const std::string& root) {
  namespace fs = std::filesystem;
  Tree out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) {
      ADD_FAILURE() << "lstat " << rel;
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      out[rel] = "link -> " + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      out[rel] = "dir";
    } else {
      std::ifstream f(it->path(), std::ios::binary);
      out[rel] = std::to_string(st.st_mode & 0777) + ":" +
                 std::string(std::istreambuf_iterator<char>(f), {});
    }
  }
  return out;
}

// The permission bits (setuid, setgid and sticky included) of `path` itself,
// not of what a link there points to.
inline mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Every entry below `dir`, found without following links, as
// rel -> "dir 0755" (directories end with "/"), "file 0644 <content>", "link",
// "fifo" or "socket", with the whole permission bits. A top-level entry named
// `skip` (with everything below it) is left out.
inline Tree describeTree(const std::string& dir, const std::string& skip = "") {
  namespace fs = std::filesystem;
  Tree out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(dir).string();
    if (!skip.empty() && rel == skip) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) {
      ADD_FAILURE() << "lstat " << it->path();
      continue;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if (S_ISDIR(st.st_mode)) {
      out[rel + "/"] = std::string("dir ") + mode;
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream f(it->path(), std::ios::binary);
      out[rel] =
          std::string("file ") + mode + " " + std::string(std::istreambuf_iterator<char>(f), {});
    } else if (S_ISLNK(st.st_mode)) {
      out[rel] = "link";
    } else if (S_ISFIFO(st.st_mode)) {
      out[rel] = "fifo";
    } else {
      out[rel] = "socket";
    }
  }
  return out;
}

// `describeTree` of `dir` as text, one "<rel> = <entry>" line each, for a
// comparison whose failure shows the whole tree.
inline std::string treeListing(const std::string& dir) {
  std::string out;
  for (const auto& [rel, entry] : describeTree(dir)) out += rel + " = " + entry + "\n";
  return out;
}

// The paths whose entry differs between `a` and `b`, or that only one holds.
inline std::vector<std::string> changedPaths(const Tree& a, const Tree& b) {
  std::vector<std::string> out;
  for (const auto& [rel, what] : a) {
    const auto it = b.find(rel);
    if (it == b.end() || it->second != what) out.push_back(rel);
  }
  for (const auto& [rel, what] : b) {
    if (a.count(rel) == 0) out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The paths of the tree that are not directories.
inline std::vector<std::string> filesOf(const Tree& tree) {
  std::vector<std::string> out;
  for (const auto& [rel, what] : tree) {
    if (what != "dir") out.push_back(rel);
  }
  return out;
}

// `text` with every timestamp (the manifest's, the reports') made "<time>".
inline std::string withoutTimes(std::string text) {
  static const RE2 kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d))");
  RE2::GlobalReplace(&text, kTime, "<time>");
  return text;
}

// The tree below `root` as treeSnapshot gives it, every timestamp in it made
// "<time>", for comparing what two runs wrote.
inline Tree treeSnapshotWithoutTimes(const std::string& root) {
  Tree tree = treeSnapshot(root);
  for (auto& [rel, what] : tree) what = withoutTimes(what);
  return tree;
}

// The writer's temporary files below `root`, relative, in the order of the
// walk; an unreadable directory ends the walk.
inline std::vector<std::string> tempFilesBelow(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (writer::isStaleTempName(it->path().filename().string())) {
      out.push_back(it->path().lexically_relative(root).string());
    }
  }
  return out;
}

// Every entry below `root`, relative to it, that bears a temporary name one
// of our writers has used: ".kestrove-tmp-<pid>-<n>", ".<name>.tmp-XXXXXX"
// and ".ostrivel-distill-tmp-<pid>-<n>".
inline std::vector<std::string> temporariesBelow(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.') && name.find("tmp-") != std::string::npos) {
      out.push_back(it->path().lexically_relative(root).string());
    }
  }
  return out;
}

}  // namespace ostrivel::testing
