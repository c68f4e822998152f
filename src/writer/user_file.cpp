/*
 * Takes a snapshot of a user's file and replaces the file only while a fresh snapshot still
 * matches. Both snapshots come from `readUserFile`, so a link or directory that turns up in
 * between stops the replacement too. The caller keeps the first one and hands it back.
 */
#include "writer/user_file.hpp"

#include <utility>

#include "base/fs.hpp"

namespace ostrivel::writer {

Result<UserFile> readUserFile(const TargetRoot& target, std::string_view rel) {
  const std::string path = target.pathOf(rel);
  TRY_ASSIGN(const base::FileInfo info, base::lstatPath(path));
  UserFile file;
  if (!info.exists) return file;
  if (info.type == base::FileType::Symlink) {
    return fail("refusing to write through symbolic link " + path);
  }
  const auto notRegular = [&] {
    return fail(std::string(rel) + " " + path + " is not a regular file");
  };
  if (info.type != base::FileType::Regular) return notRegular();
  TRY_ASSIGN(auto content, base::readRegularFile(path));
  // The lstat above may be out of date by now, so the read can still report no regular file.
  if (!content) return notRegular();
  file.exists = true;
  file.data = std::move(content->data);
  return file;
}

Status replaceUserFileIfUnchanged(TargetRoot& target, std::string_view rel, bool existed,
                                  std::string_view before, std::string_view after, mode_t mode) {
  TRY_ASSIGN(const UserFile now, readUserFile(target, rel));
  // A missing file and an empty one both have empty `data`; only `exists` tells them apart.
  if (now.exists != existed || now.data != before) {
    return fail(std::string(rel) + " " + target.pathOf(rel) +
                " changed while the import ran; file left unchanged");
  }
  // A temporary file renamed over the old one: a failure at any point leaves
  // the user's file whole.
  return replaceFile(target, rel, after, mode);
}

}  // namespace ostrivel::writer
