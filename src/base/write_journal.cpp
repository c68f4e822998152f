/*
 * Keeps the changes of a write in memory and, once keepOnDisk has been called, mirrors them in a
 * file of NUL-ended records. record queues the text of a change in pending_; flush makes the file
 * on first use through open and create, which put the head in, and then appends the queue. The
 * first disk failure turns the mirror off and is kept, while the list in memory goes on growing.
 * readJournal turns such a file back into entries for a later run. keepOnDisk has to come before
 * the first change, since earlier ones are not written afterwards.
 */
#include "base/write_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <iterator>
#include <string>
#include <utility>

#include "base/fs.hpp"
#include "base/path.hpp"

namespace ostrivel::base {
namespace {

// Records end with a NUL byte, which no path holds. The first names the
// format; then "s<snapshot name>" and "m<made: o root, k .kestrove, r
// rollback dir>"; then one per change: "<d|f|r><device>:<inode>:<rel>".
constexpr std::string_view kFormat = "ostrivel-write-journal 1";

// With O_NOFOLLOW a journal directory that is a symbolic link does not open, so neither writing
// nor reading goes through one.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// readJournal maps these letters back, so both must change together. 's' and 'm' are taken by the
// head records.
char tagOf(WriteJournal::Change c) {
  switch (c) {
    case WriteJournal::Change::kCreatedDir:
      return 'd';
    case WriteJournal::Change::kCreatedFile:
      return 'f';
    case WriteJournal::Change::kReplacedFile:
      return 'r';
  }
  return '?';
}

std::string journalPath(const std::string& root) {
  return joinPath({root, std::string(kJournalDir), std::string(kJournalName)});
}

// Takes the digits before the first colon off the front: "2049:77:a/b" gives 2049 and leaves
// "77:a/b". Colons in the path survive, as only two numbers are taken. An empty, signed, malformed
// or overflowing number returns false and leaves the text where it was.
bool takeNumber(std::string_view& text, std::uint64_t& out) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + colon, out);
  if (ec != std::errc() || end != text.data() + colon) return false;
  text.remove_prefix(colon + 1);
  return true;
}

}  // namespace

WriteJournal::~WriteJournal() = default;

void WriteJournal::keepOnDisk(std::string root, Before before) {
  root_ = std::move(root);
  before_ = std::move(before);
  onDisk_ = true;
}

Status WriteJournal::open() {
  const std::string rootPath = root_.empty() ? std::string(".") : root_;
  UniqueFd rootFd(::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd.valid()) return fail(pathError("open", rootPath, errno));
  const std::string dirName(kJournalDir);
  const std::string dirPath = joinPath(root_, dirName);
  // Only a mkdir that succeeds marks the directory as made by this journal. EEXIST may also mean a
  // file or a link of that name, which the openat below refuses.
  if (::mkdirat(rootFd.get(), dirName.c_str(), 0700) == 0) {
    madeKestrove_ = true;
  } else if (errno != EEXIST) {
    return fail(pathError("mkdir", dirPath, errno));
  }
  UniqueFd dir(::openat(rootFd.get(), dirName.c_str(), kDirFlags));
  if (!dir.valid()) return fail(pathError("open", dirPath, errno));
  std::string head(kFormat);
  head.push_back('\0');
  head += "s" + before_.snapshotName;
  head.push_back('\0');
  head += "m";
  if (before_.madeRoot) head += 'o';
  // Either the caller or this journal may have made the directory, and the head must say so in
  // both cases. A run that made the root and this directory writes "mok"; one that made nothing
  // writes a bare "m".
  if (before_.madeKestrove || madeKestrove_) head += 'k';
  if (before_.madeRollbackDir) head += 'r';
  head.push_back('\0');
  return create(dir.get(), head);
}

// The journal appears with its head already in it: a run killed while
// making it leaves either no journal or one that says what the run made
// (the root above all, which an undo then removes). Where the file system
// has no unnamed files, or /proc is not there to name one, the journal is
// made in place and its head written next.
Status WriteJournal::create(int dir, std::string_view head) {
  const std::string name(kJournalName);
  UniqueFd unnamed(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_APPEND | O_CLOEXEC, 0600));
  if (unnamed.valid()) {
    if (const int err = writeAll(unnamed.get(), head); err != 0) {
      return fail(pathError("write", journalPath(root_), err));
    }
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed.get());
    // The /proc name is itself a link, so AT_SYMLINK_FOLLOW is needed to reach the unnamed file.
    // linkat never replaces an existing name, so a journal left by an earlier run is kept.
    if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      fd_ = std::move(unnamed);
      return {};
    }
    // A name already taken is final; other failures fall through to making the file in place, and
    // the unnamed one vanishes when its descriptor closes.
    if (errno == EEXIST) return fail(pathError("open", journalPath(root_), EEXIST));
  }
  fd_.reset(::openat(dir, name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd_.valid()) return fail(pathError("open", journalPath(root_), errno));
  return append(head);
}

Status WriteJournal::append(std::string_view record) {
  if (const int err = writeAll(fd_.get(), record); err != 0) {
    return fail(pathError("write", journalPath(root_), err));
  }
  return {};
}

// The entry goes into memory first, whatever becomes of the disk. A created file "a/b" on device
// 2049 with inode 77 is queued as "f2049:77:a/b" and a NUL.
void WriteJournal::record(Change change, std::string path, std::string_view rel,
                          std::uint64_t device, std::uint64_t inode, bool later) {
  entries.push_back(Entry{change, std::move(path), device, inode});
  if (!onDisk_) return;
  // Formed by hand: this runs for every file a migrate writes.
  char digits[24];
  pending_ += tagOf(change);
  pending_.append(digits, std::to_chars(digits, digits + sizeof digits, device).ptr);
  pending_ += ':';
  pending_.append(digits, std::to_chars(digits, digits + sizeof digits, inode).ptr);
  pending_ += ':';
  pending_ += rel;
  pending_.push_back('\0');
  // Changes that waited stand ahead of this one in pending_, so they are appended with it and the
  // order of the records is kept.
  if (!later) flush();
}

void WriteJournal::flush() {
  if (!onDisk_ || pending_.empty()) return;
  Status s;
  if (!fd_.valid()) s = open();
  if (s) s = append(pending_);
  // Emptied on failure too. A failed append may have left a cut record, and anything written after
  // it would run into that record, so the disk side stops here for good.
  pending_.clear();
  if (!s) {
    onDisk_ = false;
    diskError_ = s.error();
  }
}

Status WriteJournal::discard() {
  // No descriptor means this object made no journal, so one that made create fail with EEXIST is
  // not removed.
  if (!fd_.valid()) return {};
  fd_.reset();
  return removeJournal(root_);
}

Result<std::optional<FoundJournal>> readJournal(const std::string& root) {
  const std::string path = journalPath(root);
  const std::string rootPath = root.empty() ? std::string(".") : root;
  UniqueFd rootFd(::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd.valid()) return fail(pathError("open", rootPath, errno));
  const std::string dirName(kJournalDir);
  UniqueFd dir(::openat(rootFd.get(), dirName.c_str(), kDirFlags));
  if (!dir.valid()) {
    // Without such a directory there can be no journal, which is an empty result and not an error.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<FoundJournal>();
    return fail(pathError("open", joinPath(root, dirName), errno));
  }
  const std::string name(kJournalName);
  // O_NONBLOCK keeps the open from hanging if a FIFO stands at the name; the check for a regular
  // file then rejects it.
  UniqueFd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<FoundJournal>();
    return fail(pathError("open", path, errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(pathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return fail(path + ": not a journal of this version of ostrivel");
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(pathError("read", path, errno));
    // The file got shorter after fstat; the resize below drops the unread tail, whose NUL bytes
    // would otherwise pass for empty records.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  text.resize(done);

  FoundJournal found;
  std::string_view rest = text;
  int n = 0;
  while (true) {
    const auto end = rest.find('\0');
    if (end == std::string_view::npos) break;  // none, or one cut short
    std::string_view rec = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    // Counts whole records, so that only the first is held against the format name and n tells
    // below whether there was one.
    const int at = n++;
    if (at == 0) {
      if (rec != kFormat) return fail(path + ": not a journal of this version of ostrivel");
      continue;
    }
    if (rec.empty()) continue;
    const char tag = rec.front();
    rec.remove_prefix(1);
    if (tag == 's') {
      found.before.snapshotName = std::string(rec);
      continue;
    }
    if (tag == 'm') {
      found.before.madeRoot = rec.find('o') != std::string_view::npos;
      found.before.madeKestrove = rec.find('k') != std::string_view::npos;
      found.before.madeRollbackDir = rec.find('r') != std::string_view::npos;
      continue;
    }
    WriteJournal::Entry e{WriteJournal::Change::kCreatedDir, "", 0, 0};
    if (tag == 'f')
      e.change = WriteJournal::Change::kCreatedFile;
    else if (tag == 'r')
      e.change = WriteJournal::Change::kReplacedFile;
    else if (tag != 'd')
      continue;
    // A change with a bad number or no path is passed over, and the records after it are still
    // read.
    if (!takeNumber(rec, e.device) || !takeNumber(rec, e.inode) || rec.empty()) continue;
    e.path = joinPath(root, rec);
    found.entries.push_back(std::move(e));
  }
  // No whole record was found. An empty file or a beginning such as "ostrivel-wri" is what a kill
  // leaves while the head is written in place, and counts as a journal without entries; other text
  // is refused.
  if (n == 0 && !kFormat.starts_with(text)) {
    return fail(path + ": not a journal of this version of ostrivel");
  }
  return std::optional<FoundJournal>(std::move(found));
}

Status removeJournal(const std::string& root) {
  const std::string path = journalPath(root);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(pathError("remove", path, errno));
  return {};
}

}  // namespace ostrivel::base
