#include "reader/files.hpp"

#include <cerrno>
#include <utility>

namespace ostrivel::reader {
namespace {

// Whether the link at `path` ends in a regular file, looked up without
// opening anything. A dangling or looping link, or one whose target cannot be
// looked up, does not.
std::optional<base::FileInfo> linkedRegularFile(const std::string& path) {
  auto info = base::statPath(path);
  if (!info || !info->exists || info->type != base::FileType::Regular) return std::nullopt;
  return *info;
}

}  // namespace

SkipNotes SkipNotes::unreadableOnly(std::vector<std::string>& notes) {
  SkipNotes s(&notes);
  s.notRegular_ = false;
  return s;
}

void SkipNotes::notRegular(const std::string& path) const {
  if (notRegular_) notes_->push_back(notRegularFileNote(path));
}

void SkipNotes::unreadable(const std::string& path, const Error& error) const {
  if (notes_ == nullptr) return;
  std::string_view reason = error.message;
  const std::string named = path + ": ";
  if (const std::size_t at = reason.find(named); at != std::string_view::npos) {
    reason.remove_prefix(at + named.size());
  }
  std::string note = "skipped ";
  note += path;
  note += ": ";
  note += reason;
  notes_->push_back(std::move(note));
}

std::string notRegularFileNote(const std::string& path) {
  return "skipped " + path + ": not a regular file";
}

std::optional<base::FileContent> readEntryFile(const std::string& path, base::FileType type,
                                               SkipNotes notes, std::int64_t maxBytes) {
  base::FinalLink link = base::FinalLink::kRefuse;
  switch (type) {
    case base::FileType::Regular:
      break;
    case base::FileType::Symlink: {
      const std::optional<base::FileInfo> target = linkedRegularFile(path);
      if (!target) {
        notes.notRegular(path);
        return std::nullopt;
      }
      if (maxBytes >= 0 && target->size > maxBytes) return std::nullopt;
      link = base::FinalLink::kFollow;
      break;
    }
    case base::FileType::Directory:
      return std::nullopt;
    case base::FileType::Other:
      notes.notRegular(path);
      return std::nullopt;
  }
  auto content = base::readRegularFile(path, maxBytes, link);
  if (!content) {
    notes.unreadable(path, content.error());
    return std::nullopt;
  }
  if (!*content) return std::nullopt;
  return std::move(**content);
}

std::optional<std::string> readListedFile(const std::string& path, base::FileType type,
                                          SkipNotes notes) {
  auto content = readEntryFile(path, type, notes);
  if (!content) return std::nullopt;
  return std::move(content->data);
}

std::optional<std::string> entryFileToOpen(const std::string& path, base::FileType type,
                                           SkipNotes notes) {
  switch (type) {
    case base::FileType::Regular:
      return path;
    case base::FileType::Symlink: {
      if (!linkedRegularFile(path)) {
        notes.notRegular(path);
        return std::nullopt;
      }
      auto target = base::realPath(path);
      if (!target) return std::nullopt;
      return std::move(*target);
    }
    case base::FileType::Directory:
      return std::nullopt;
    case base::FileType::Other:
      notes.notRegular(path);
      return std::nullopt;
  }
  return std::nullopt;
}

Result<std::string> readHarnessFile(const std::string& path) {
  // A failed lookup is left to the open, whose error then reads like the
  // system's own ("open <path>: no such file or directory").
  if (const auto info = base::statPath(path); info && info->exists) {
    if (info->type == base::FileType::Directory) return fail(base::pathError("read", path, EISDIR));
    if (info->type != base::FileType::Regular) return fail("read " + path + ": not a regular file");
  }
  TRY_ASSIGN(auto content, base::readRegularFile(path, -1, base::FinalLink::kFollow));
  if (!content) return fail("read " + path + ": not a regular file");
  return std::move(content->data);
}

std::optional<std::string> readOptionalHarnessFile(const std::string& path, SkipNotes notes) {
  const auto info = base::statPath(path);
  if (info && (!info->exists || info->type == base::FileType::Directory)) return std::nullopt;
  if (info && info->type != base::FileType::Regular) {
    notes.notRegular(path);
    return std::nullopt;
  }
  auto content = base::readRegularFile(path, -1, base::FinalLink::kFollow);
  if (!content) {
    // A path below something that is no directory names nothing.
    if (!content.error().message.ends_with(base::errnoText(ENOTDIR))) {
      notes.unreadable(path, content.error());
    }
    return std::nullopt;
  }
  if (!*content) {
    notes.notRegular(path);
    return std::nullopt;
  }
  return std::move((*content)->data);
}

}  // namespace ostrivel::reader
