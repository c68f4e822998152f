/*
 * Checks the path helpers for cleaning, joining, relating, splitting and making paths absolute.
 * Most tests run a table of literal strings and compare exact results; the paths in those tables
 * need not exist, as the text alone decides the answer. The two absPath tests differ: they move
 * the process into a temporary directory, because a relative path is resolved against the current
 * one. That directory belongs to the whole process, so both tests hold a CwdGuard that puts it
 * back.
 */
#include "base/path.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/tempdir.hpp"

namespace ostrivel::base {
namespace {

// Used by the cleanPath table and again by the absPath table, since both map one string to one
// string.
struct CleanPathCase {
  std::string in;
  std::string want;
};

TEST(PathTest, CleanPath) {
  // A ".." removes the element before it, stays when a relative path has nothing left to remove,
  // and vanishes at the root. So "abc/def/../../.." loses def, then abc, and keeps the last "..",
  // while "/abc/def/../../.." ends at "/". A backslash is an ordinary character: "a\b" is one
  // element and the ".." after it removes it whole.
  const std::vector<CleanPathCase> cases = {
      {"", "."},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"abc", "abc"},
      {"a/b/c", "a/b/c"},
      {"/", "/"},
      {"/abc", "/abc"},
      {"abc/", "abc"},
      {"./", "."},
      {"../", ".."},
      {"/abc/", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"//abc", "/abc"},
      {"///abc", "/abc"},
      {"//abc//", "/abc"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"/../abc", "/abc"},
      {"abc/./../def", "def"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
      {"..a/b", "..a/b"},
      {".a/..b/...", ".a/..b/..."},
      {"a\\b/../c", "c"},
  };
  for (const CleanPathCase& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cleanPath(c.in), c.want);
  }
}

TEST(PathTest, JoinPath) {
  struct JoinCase {
    std::vector<std::string_view> elems;
    std::string want;
  };
  // Empty elements are skipped before joining, so an empty first element gives "b" and not "/b",
  // and two empty ones give "" where cleanPath would give ".". The joined text is then cleaned:
  // "/r" and "../../x" make "/r/../../x", whose second ".." finds nothing above the root, leaving
  // "/x".
  const std::vector<JoinCase> cases = {
      {{"a", "b"}, "a/b"},
      {{"a", ""}, "a"},
      {{"", "b"}, "b"},
      {{"", ""}, ""},
      {{"/", "a"}, "/a"},
      {{"/", ""}, "/"},
      {{"//", "a"}, "/a"},
      {{"a/", "b"}, "a/b"},
      {{"/r", "../../x"}, "/x"},
      {{"a", "../x"}, "x"},
      {{"/home/u", ".claude/"}, "/home/u/.claude"},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.want);
    // The call below takes exactly two elements; a shorter row must stop here, before elems[1]
    // reads past the end.
    ASSERT_EQ(c.elems.size(), 2u);
    EXPECT_EQ(joinPath(c.elems[0], c.elems[1]), c.want);
  }
  EXPECT_EQ(joinPath({"a", "", "b", "c/"}), "a/b/c");
  EXPECT_EQ(joinPath({"", ""}), "");
  EXPECT_EQ(joinPath({}), "");
}

TEST(PathTest, RelPath) {
  struct RelCase {
    std::string base, targ, want;  // want "" means an error
  };
  // Paths are compared by whole elements, so "ab/cd" and "ab/cde" share just "ab" and the answer
  // is "../cde". Each base element past the shared part costs one "..": from "a/b/c" to "a/c/d"
  // that is two, then "c/d". The last five rows have no answer: going from ".." down to "." would
  // need the current directory's name, and an absolute and a relative path have no common start.
  const std::vector<RelCase> cases = {
      {"a/b", "a/b", "."},
      {"a/b/.", "a/b", "."},
      {"./a/b", "a/b", "."},
      {"ab/cd", "ab/cde", "../cde"},
      {"ab/cd", "ab/c", "../c"},
      {"a/b", "a/b/c/d", "c/d"},
      {"a/b", "a/b/../c", "../c"},
      {"a/b/../c", "a/b", "../b"},
      {"a/b/c", "a/c/d", "../../c/d"},
      {"a/b", "c/d", "../../c/d"},
      {"a/b/c/d/", "a/b/", "../.."},
      {"../../a/b", "../../a/b/c/d", "c/d"},
      {"/a/b", "/a/b", "."},
      {"/ab/cd", "/ab/cde", "../cde"},
      {"/a/b", "/a/b/c/d", "c/d"},
      {"/a/b/c", "/a/c/d", "../../c/d"},
      {"/a/b/c/d", "/a/b", "../.."},
      {"/", "/a/b", "a/b"},
      {"/a", "/", ".."},
      {"/../../a/b", "/../../a/b/c/d", "c/d"},
      {".", "a/b", "a/b"},
      {".", "..", ".."},
      {"..", ".", ""},
      {"..", "a", ""},
      {"../..", "..", ""},
      {"a", "/a", ""},
      {"/a", "a", ""},
  };
  for (const RelCase& c : cases) {
    SCOPED_TRACE(c.base + " -> " + c.targ);
    auto got = relPath(c.base, c.targ);
    // The empty string is free to mark an error because equal paths give ".", not "".
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, "Rel: can't make " + c.targ + " relative to " + c.base);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(PathTest, BaseDirExt) {
  struct Parts {
    std::string in, base, dir, ext;
  };
  // baseName ignores trailing slashes, while dirName cuts at the last slash, so "x/" has "x" for
  // both. The directory is also cleaned, which turns "a//b/.." into "a". The extension runs from
  // the last dot after the last slash: "a.dir/b" has none, and ".bashrc" is all extension.
  const std::vector<Parts> cases = {
      {"", ".", ".", ""},
      {".", ".", ".", "."},
      {"/.", ".", "/", "."},
      {"/", "/", "/", ""},
      {"////", "/", "/", ""},
      {"/foo", "foo", "/", ""},
      {"x/", "x", "x", ""},
      {"abc", "abc", ".", ""},
      {"abc/def", "def", "abc", ""},
      {"a/b/.x", ".x", "a/b", ".x"},
      {"a/b/c.", "c.", "a/b", "."},
      {"a/b/c.x", "c.x", "a/b", ".x"},
      {".bashrc", ".bashrc", ".", ".bashrc"},
      {"path.pb.go", "path.pb.go", ".", ".go"},
      {"a.dir/b", "b", "a.dir", ""},
      {"a.dir/", "a.dir", "a.dir", ""},
      {"a//b/../c.md", "c.md", "a", ".md"},
  };
  for (const Parts& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(baseName(c.in), c.base);
    EXPECT_EQ(dirName(c.in), c.dir);
    EXPECT_EQ(extName(c.in), c.ext);
  }
}

TEST(PathTest, SplitPathElementsAndIsAbs) {
  using V = std::vector<std::string_view>;
  // The parentheses around the braced list keep its commas from splitting the macro's arguments.
  EXPECT_EQ(splitPathElements("a/b/c"), (V{"a", "b", "c"}));
  EXPECT_EQ(splitPathElements("/a//b/"), (V{"a", "b"}));
  EXPECT_EQ(splitPathElements("notes.md"), (V{"notes.md"}));
  EXPECT_EQ(splitPathElements("/"), V{});
  EXPECT_EQ(splitPathElements(""), V{});
  EXPECT_TRUE(isAbsPath("/x"));
  EXPECT_FALSE(isAbsPath("x/y"));
  EXPECT_FALSE(isAbsPath(""));
}

// Restores the working directory a test changed.
class CwdGuard {
 public:
  // Given a null buffer, getcwd allocates the string itself (glibc does this), so it is copied
  // into saved_ before being freed.
  CwdGuard() {
    char* cwd = ::getcwd(nullptr, 0);
    saved_ = cwd;
    std::free(cwd);
  }
  // A destructor has no way to return a failure, so the result of chdir is discarded.
  ~CwdGuard() { (void)::chdir(saved_.c_str()); }
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

 private:
  std::string saved_;
};

TEST(PathTest, AbsPathJoinsTheCurrentDirectory) {
  ostrivel::testing::TempDir tmp;
  // Declared after tmp and so destroyed before it: the process leaves the directory before tmp
  // ends.
  CwdGuard guard;
  // getcwd reports the resolved directory, so compare with that.
  char* real = ::realpath(tmp.path().c_str(), nullptr);
  const std::string dir = real;
  std::free(real);
  ASSERT_EQ(::chdir(dir.c_str()), 0);

  // An empty path means the current directory itself. The row with baseName(dir) steps out of the
  // directory and back in by name, which cleans to a path inside it. An absolute input is cleaned
  // with nothing put in front.
  const std::vector<CleanPathCase> cases = {
      {"", dir},
      {".", dir},
      {"sub/./x/", dir + "/sub/x"},
      {"../" + baseName(dir) + "/y", dir + "/y"},
      {"/already//abs/../x", "/already/x"},
  };
  for (const CleanPathCase& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = absPath(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(PathTest, AbsPathFailsWhenTheCurrentDirectoryIsGone) {
  ostrivel::testing::TempDir tmp;
  CwdGuard guard;
  tmp.mkdir("gone");
  // The process must be inside the directory before it is removed; getcwd then fails with ENOENT,
  // whose text ends the expected message.
  ASSERT_EQ(::chdir((tmp / "gone").c_str()), 0);
  ASSERT_EQ(::rmdir((tmp / "gone").c_str()), 0);

  auto got = absPath("x");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "getwd: no such file or directory");
  // An absolute path never needs the current directory.
  EXPECT_EQ(absPath("/a/./b").value(), "/a/b");
}

}  // namespace
}  // namespace ostrivel::base
