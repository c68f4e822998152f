#pragma once

// A walk of a directory tree for commands that copy, compare or clean up
// whole trees. Unlike the readers' walks it reports every entry with its kind,
// links and special files included, and hands every failure to the caller
// instead of passing over it.
//
// The walk never follows a symbolic link below the root: kinds come from the
// directory listing (lstat where the listing does not say), and each
// directory is opened relative to its already open parent with O_NOFOLLOW, so
// a directory swapped for a link while the walk runs fails to open instead of
// leading the walk out of the tree. One descriptor is held per level of depth.

#include <functional>
#include <string>

#include "base/error.hpp"
#include "base/fs.hpp"

namespace ostrivel::base {

// One entry met by `walkFileTree`.
struct TreeEntry {
  std::string path;  // the root as given for the top, else the root joined with `rel`
  std::string rel;   // "." for the top, else relative to the root, "/"-separated
  FileType type = FileType::Other;  // of the entry itself: a link is Symlink
  // The open directory that holds the entry, and the entry's name in it, so
  // that `openat(dirFd, name.c_str(), ... | O_NOFOLLOW)` reaches this very
  // entry without resolving `path` again. For the top, `dirFd` is AT_FDCWD and
  // `name` is the root path. `dirFd` is valid only during the call.
  int dirFd = -1;
  std::string name;
};

enum class TreeStep {
  Continue,
  SkipDir,  // for a directory: leave out everything below it; else as Continue
};

struct TreeVisitor {
  // Called for every entry, the top first, parents before their contents and
  // a directory's entries in bytewise order of their names. `walkError` is
  // null, or the failure to look the entry up (the top) or to open or list a
  // directory: a directory that cannot be read is reported a second time,
  // with the error, after its first call. An error returned by `visit` ends
  // the walk with that error; after a call with `walkError`, Continue and
  // SkipDir both go on with the rest of the tree.
  std::function<Result<TreeStep>(const TreeEntry& entry, const Error* walkError)> visit;
  // Optional: called for every directory for which `visit` returned Continue,
  // after everything below it, unless the walk has ended. An error ends the
  // walk.
  std::function<Status(const TreeEntry& dir)> leave;
};

struct TreeWalkOptions {
  // Follow the root itself when it is a symbolic link (links below the root
  // are never followed). Off, a root that is a link is reported as Symlink and
  // not descended.
  bool followRoot = false;
};

// Walks the tree at `root`. Errors: only those that `visitor` returns.
// Messages of the walk errors: "lstat <path>: ...", "open <path>: ...",
// "readdirent <path>: ...".
[[nodiscard]] Status walkFileTree(const std::string& root, const TreeVisitor& visitor,
                                  TreeWalkOptions options = {});

}  // namespace ostrivel::base
