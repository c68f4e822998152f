#include "reader/files.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/dir_read.hpp"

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

// Whether `path`, links resolved, lies below /proc, /sys or /dev. Asked only
// of an entry already passed over, so the common read pays nothing for it.
bool leadsIntoKernelTree(const std::string& path) {
  const auto target = base::realPath(path);
  return target && base::inKernelTree(*target);
}

// Notes the entry at `path` that is passed over as no regular file.
void noteNotRegular(const std::string& path, SkipNotes notes) {
  if (leadsIntoKernelTree(path)) {
    notes.kernelFile(path);
  } else {
    notes.notRegular(path);
  }
}

// `base::readBoundedFile` of `path` held to `kMaxHarnessFileBytes` and, when
// it is not negative and lower, `maxBytes`. A read that finds no memory
// throws `ReadOutOfMemory`.
Result<base::BoundedRead> readBounded(const std::string& path, std::int64_t maxBytes,
                                      base::FinalLink link) {
  const std::int64_t limit =
      maxBytes >= 0 ? std::min(maxBytes, kMaxHarnessFileBytes) : kMaxHarnessFileBytes;
  auto read = base::readBoundedFile(path, limit, link);
  if (!read && base::isOutOfMemory(read.error())) throw ReadOutOfMemory(read.error().message);
  return read;
}

// Notes why the bounded read `read` of `path` gave no content; a file over a
// caller's own `maxBytes` below the readers' limit is left out without one.
void noteUnread(const std::string& path, const base::BoundedRead& read, std::int64_t maxBytes,
                SkipNotes notes) {
  if (read.overBytes >= 0) {
    if (maxBytes < 0 || maxBytes >= kMaxHarnessFileBytes) notes.tooLarge(path, read.overBytes);
  } else if (read.kernelFile) {
    notes.kernelFile(path);
  } else {
    noteNotRegular(path, notes);
  }
}

}  // namespace

SkipNotes SkipNotes::unreadableOnly(std::vector<std::string>& notes) {
  SkipNotes s(&notes);
  s.notRegular_ = false;
  return s;
}

SkipNotes SkipNotes::exceptUnreadable(std::vector<std::string>& notes) {
  SkipNotes s(&notes);
  s.unreadable_ = false;
  return s;
}

void SkipNotes::note(const std::string& path, std::string_view reason) const {
  std::string note = "skipped ";
  note += path;
  note += ": ";
  note += reason;
  notes_->push_back(std::move(note));
}

void SkipNotes::notRegular(const std::string& path) const {
  if (notRegular_) notes_->push_back(notRegularFileNote(path));
}

void SkipNotes::kernelFile(const std::string& path) const {
  if (notes_ != nullptr) notes_->push_back(notRegularFileNote(path));
}

void SkipNotes::tooLarge(const std::string& path, std::int64_t bytes) const {
  if (notes_ != nullptr) note(path, base::overLimitText(bytes, kMaxHarnessFileBytes));
}

void SkipNotes::unreadable(const std::string& path, const Error& error) const {
  if (!unreadable_) return;
  std::string_view reason = error.message;
  const std::string named = path + ": ";
  if (const std::size_t at = reason.find(named); at != std::string_view::npos) {
    reason.remove_prefix(at + named.size());
  }
  note(path, reason);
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
        noteNotRegular(path, notes);
        return std::nullopt;
      }
      if (maxBytes >= 0 && maxBytes < kMaxHarnessFileBytes && target->size > maxBytes) {
        return std::nullopt;
      }
      link = base::FinalLink::kFollow;
      break;
    }
    case base::FileType::Directory:
      return std::nullopt;
    case base::FileType::Other:
      notes.notRegular(path);
      return std::nullopt;
  }
  auto read = readBounded(path, maxBytes, link);
  if (!read) {
    notes.unreadable(path, read.error());
    return std::nullopt;
  }
  if (!read->content) {
    noteUnread(path, *read, maxBytes, notes);
    return std::nullopt;
  }
  return std::move(read->content);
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
        noteNotRegular(path, notes);
        return std::nullopt;
      }
      auto target = base::realPath(path);
      if (!target) return std::nullopt;
      if (base::inKernelTree(*target)) {
        notes.kernelFile(path);
        return std::nullopt;
      }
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
  TRY_ASSIGN(base::BoundedRead read, readBounded(path, -1, base::FinalLink::kFollow));
  if (read.overBytes >= 0) {
    return fail("read " + path + ": " + base::overLimitText(read.overBytes, kMaxHarnessFileBytes));
  }
  if (!read.content) return fail("read " + path + ": not a regular file");
  return std::move(read.content->data);
}

std::optional<base::FileContent> readOptionalHarnessFileContent(const std::string& path,
                                                                SkipNotes notes) {
  const auto info = base::statPath(path);
  if (info && (!info->exists || info->type == base::FileType::Directory)) return std::nullopt;
  if (info && info->type != base::FileType::Regular) {
    noteNotRegular(path, notes);
    return std::nullopt;
  }
  auto read = readBounded(path, -1, base::FinalLink::kFollow);
  if (!read) {
    // A path below something that is no directory names nothing.
    if (!read.error().message.ends_with(base::errnoText(ENOTDIR))) {
      notes.unreadable(path, read.error());
    }
    return std::nullopt;
  }
  if (!read->content) {
    noteUnread(path, *read, -1, notes);
    return std::nullopt;
  }
  return std::move(read->content);
}

std::optional<std::string> readOptionalHarnessFile(const std::string& path, SkipNotes notes) {
  auto content = readOptionalHarnessFileContent(path, notes);
  if (!content) return std::nullopt;
  return std::move(content->data);
}

}  // namespace ostrivel::reader
