#pragma once

// Lexical path helpers for "/"-separated Linux paths. None of them touches the
// file system except `absPath`, which asks for the current directory. They
// behave like Go's path/filepath on Linux, so paths that other tools of the
// same family produced compare equal to ours.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace ostrivel::base {

// The shortest lexically equivalent path: repeated "/" collapse, "." elements
// drop, each ".." removes the element before it, ".." above "/" drops, a
// trailing "/" drops. A leading "/" is kept; a relative path keeps the ".."
// elements it cannot resolve. The empty path cleans to ".".
[[nodiscard]] std::string cleanPath(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result; "" when every
// element is empty.
[[nodiscard]] std::string joinPath(std::string_view a, std::string_view b);
[[nodiscard]] std::string joinPath(std::initializer_list<std::string_view> elems);

// A relative path that, joined to `base`, is lexically `target`. Both are
// cleaned first; both must be absolute or both relative. Fails with
// "Rel: can't make <target> relative to <base>" (the texts as given) when no
// such path exists without knowing the current directory.
[[nodiscard]] Result<std::string> relPath(std::string_view base, std::string_view target);

// `path` made absolute: an absolute path is only cleaned; a relative one is
// joined to the current directory (getcwd) and cleaned, so "" gives the
// current directory. Fails with "getwd: <reason>" when the current directory
// cannot be found.
[[nodiscard]] Result<std::string> absPath(std::string_view path);

// The last element after trailing "/" are removed: "" gives ".", a path of
// only "/" gives "/".
[[nodiscard]] std::string baseName(std::string_view path);

// Everything but the last element, cleaned: "a/b" gives "a", "b" gives ".",
// "/b" gives "/".
[[nodiscard]] std::string dirName(std::string_view path);

// The suffix from the last "." of the last element, "." included; "" when the
// last element has no ".". So ".bashrc" gives ".bashrc" and "a.tar.gz" ".gz".
[[nodiscard]] std::string extName(std::string_view path);

[[nodiscard]] inline bool isAbsPath(std::string_view path) {
  return path.starts_with('/');
}

// The elements between "/" separators, empty ones dropped: "a//b/" gives
// {"a", "b"}, "/" and "" give none.
[[nodiscard]] std::vector<std::string_view> splitPathElements(std::string_view path);

// Whether `rel`, the relative path of a file found in a tree the user
// filled, is one a copy of ours must not carry under its name: ".." anywhere
// in it, bytes that are not UTF-8 (a manifest could not name it), or a
// control character (a tab, a carriage return, a bell, an escape: no
// harness names a file so, and a listing or a line-based report would print
// it as it stands).
[[nodiscard]] bool isUnsafeCopyPath(std::string_view rel);

}  // namespace ostrivel::base
