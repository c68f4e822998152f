/*
 * Runs the writer against real temporary directories and checks three things: the returned result,
 * the exact error text and what is on disk afterwards. A typical test lays out files through
 * TempDir, builds a TargetRoot with a policy, calls one of the write functions, and then reads
 * contents, modes and listings back. A result of true means an existing entry was kept, and false
 * means the content counts as written or, in a dry run, as recorded. Some tests change
 * process-wide state (umask, file-size limit, HOME) and put it back before they end, so they must
 * not share a process with tests running at the same time.
 */
#include "writer/file_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/strings.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"
#include "support/write_options.hpp"

namespace ostrivel::writer {
namespace {

using ostrivel::testing::modeOf;
using ostrivel::testing::withPolicy;

using testing::TempDir;

// The end of the refusal text, which the strict-mode checks put after the quoted root. Tests
// compare the whole message, so a change of wording in the writer has to be made here as well.
const std::string kRefusalTail =
    " without --policy (strict mode). Use --policy=merge to add new files only, "
    "--policy=overwrite to replace everything, or point --root at an empty directory";

// Every entry below `dir`, links listed as links and never entered; a
// directory ends with "/", a link with " -> " and its target.
void listTreeInto(const std::string& dir, const std::string& prefix,
                  std::vector<std::string>& out) {
  // The results go through `out` because ASSERT_* only compiles in a function returning void. A
  // failed assertion leaves just this call, so the caller goes on with whatever was collected so
  // far.
  auto entries = base::listDir(dir, false);
  ASSERT_TRUE(entries.has_value()) << entries.error().message;
  for (const base::DirEntry& e : *entries) {
    const std::string rel = prefix + e.name;
    // Entering only real directories keeps the walk finite when a link points back up the tree,
    // and keeps files behind a link from being listed as if they were in `dir`.
    if (e.type == base::FileType::Directory) {
      out.push_back(rel + "/");
      listTreeInto(dir + "/" + e.name, rel + "/", out);
    } else if (e.type == base::FileType::Symlink) {
      std::string target(4096, '\0');
      // readlink adds no terminating NUL and returns the length, so the buffer is cut to that
      // length. A failed call gives -1 and thus an empty target, which then shows up as a mismatch
      // in the compared listing.
      const ssize_t n = ::readlink((dir + "/" + e.name).c_str(), target.data(), target.size());
      target.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
      out.push_back(rel + " -> " + target);
    } else {
      out.push_back(rel);
    }
  }
}

// Paths come out relative to `dir`, since the prefix starts empty: root/s/x.md under root is
// "s/x.md". A directory's own entry comes directly before what it holds.
std::vector<std::string> listedTree(const std::string& dir) {
  std::vector<std::string> out;
  listTreeInto(dir, "", out);
  return out;
}

// Returns the writer's own answer: true when an existing entry was kept, false when the content
// was written or recorded. An error fails the test through EXPECT but also returns false, so a
// caller expecting false relies on that EXPECT to notice it.
bool writeOk(TargetRoot& t, const std::string& rel, const std::string& content,
             mode_t mode = kFileMode) {
  auto r = writeFileWithPolicy(t, rel, content, mode);
  EXPECT_TRUE(r.has_value()) << rel << ": " << r.error().message;
  return r.value_or(false);
}

// Gives back the message instead of failing, so that a test can compare it in one line. A write
// that succeeds yields "no error", which matches none of the expected messages.
std::string writeError(TargetRoot& t, const std::string& rel) {
  auto r = writeFileWithPolicy(t, rel, "x");
  return r ? std::string("no error") : r.error().message;
}

// The error of `write` (or "no error") when it runs under a file-size limit
// of 4096 bytes, as a full disk would stop it.
template <class F>
std::string failureUnderSizeLimit(F write) {
  // The limit and the signal handler belong to the whole process, so both are saved first and
  // restored before returning. Anything else written to a file while `write` runs would meet the
  // same limit.
  rlimit saved{};
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, whose default action ends the process. With the signal
  // ignored, the system call fails with EFBIG instead, and the writer gets an error it can report.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays as it was, because an unprivileged
  // process could not raise it again afterwards.
  rlimit small = saved;
  small.rlim_cur = 4096;
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The callers build their TargetRoot inside `write`, so its whole life, the destructor included,
  // falls under the small limit. The result is kept in `r` and turned into text only after the
  // limit is lifted.
  const auto r = write();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  return r ? "no error" : r.error().message;
}

// A root is refused only if it holds something, the policy is strict, it is not a dry run, and no
// manifest marks it as an earlier import. The rows change these conditions one at a time. A lone
// .git directory is enough to make a root non-empty.
TEST(PreflightRoot, PolicyTable) {
  enum Layout { Missing, Empty, OnlyGit, Files, FilesAndManifest, FilesInSubOfImport, AFile };
  struct Case {
    const char* name;
    // What is on disk before the check. Each layout is built afresh in its own TempDir, so the
    // rows do not affect one another.
    Layout layout;
    WritePolicy policy;
    bool dryRun;
    bool refused;
  };
  const Case cases[] = {
      {"missing root", Missing, WritePolicy::Strict, false, false},
      {"empty root", Empty, WritePolicy::Strict, false, false},
      {"only .git", OnlyGit, WritePolicy::Strict, false, true},
      {"files, strict", Files, WritePolicy::Strict, false, true},
      {"files, strict, dry run", Files, WritePolicy::Strict, true, false},
      {"files, merge", Files, WritePolicy::Merge, false, false},
      {"files, overwrite", Files, WritePolicy::Overwrite, false, false},
      {"second import", FilesAndManifest, WritePolicy::Strict, false, false},
      {"subdirectory of an import", FilesInSubOfImport, WritePolicy::Strict, false, false},
      {"root is a file", AFile, WritePolicy::Strict, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string root = dir / "root";
    switch (c.layout) {
      case Missing:
        break;
      case Empty:
        dir.mkdir("root");
        break;
      case OnlyGit:
        dir.mkdir("root/.git");
        break;
      case Files:
        dir.write("root/CLAUDE.md", "mine");
        break;
      case FilesAndManifest:
        dir.write("root/CLAUDE.md", "mine");
        dir.write("root/kestrove-manifest.json", "{}");
        break;
      // The root handed to the check moves down to root/rules, while the manifest stays one level
      // up. The row passes only if the check also looks for a manifest above the root it was
      // given.
      case FilesInSubOfImport:
        dir.write("root/kestrove-manifest.json", "{}");
        dir.write("root/rules/a.md", "mine");
        root = dir / "root/rules";
        break;
      // A plain file at the root path passes this check even under strict: preflight reports only
      // non-empty directories here.
      case AFile:
        dir.write("root", "not a directory");
        break;
    }
    WriteOptions o = withPolicy(c.policy);
    o.DryRun = c.dryRun;
    const Status s = preflightRoot(root, o);
    // The message must carry the root as it was passed in, between quotes. The names used in this
    // table need no escaping; the next test covers those that do.
    if (c.refused) {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().message,
                "refusing to write into non-empty \"" + root + "\"" + kRefusalTail);
    } else {
      EXPECT_TRUE(s.has_value()) << s.error().message;
    }
  }
}

// The manifest is recognised by its name alone, so a directory of that name is enough to let a
// strict write into a non-empty root.
TEST(PreflightRoot, ManifestThatIsADirectoryCountsAndTheRootIsQuoted) {
  TempDir dir;
  dir.mkdir("r\"oot/kestrove-manifest.json");
  dir.write("r\"oot/x", "x");
  EXPECT_TRUE(preflightRoot(dir / "r\"oot", withPolicy(WritePolicy::Strict)).has_value());
  dir.write("q\tx/y", "y");
  auto s = preflightRoot(dir / "q\tx", withPolicy(WritePolicy::Strict));
  ASSERT_FALSE(s.has_value());
  // The directory name holds a real tab, and the message must show it as the two characters \t.
  // Only the expected text is escaped; the path given to the check is raw.
  EXPECT_EQ(s.error().message,
            "refusing to write into non-empty \"" + dir.path() + "/q\\tx\"" + kRefusalTail);
}

// Under each policy: an existing file and a missing one, and what comes back.
TEST(WriteFileWithPolicy, PolicyTable) {
  struct Case {
    WritePolicy policy;
    bool keptExisting;
  };
  for (const Case& c : {Case{WritePolicy::Strict, true}, Case{WritePolicy::Merge, true},
                        Case{WritePolicy::Overwrite, false}}) {
    SCOPED_TRACE(std::string(String(c.policy)));
    TempDir dir;
    dir.write("root/old.md", "old", 0600);
    {
      TargetRoot t(dir / "root", withPolicy(c.policy));
      // The expected result and `keptExisting` are the same flag: strict and merge answer true and
      // leave "old", overwrite answers false and puts "new" there.
      EXPECT_EQ(writeOk(t, "old.md", "new"), c.keptExisting);
      // The parents deep/ and deep/er/ do not exist yet, so this also shows that a write creates
      // them. A missing file is written under each of the three policies.
      EXPECT_FALSE(writeOk(t, "deep/er/new.md", "fresh"));
    }
    EXPECT_EQ(dir.read("root/old.md"), c.keptExisting ? "old" : "new");
    // A replaced file keeps its own bits, whatever mode the writer asks for.
    EXPECT_EQ(modeOf(dir / "root/old.md"), 0600u);
    EXPECT_EQ(dir.read("root/deep/er/new.md"), "fresh");
    // The full listing would also show a temporary file left behind, which the checks on single
    // files above could not.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"root/", "root/deep/", "root/deep/er/",
                                                    "root/deep/er/new.md", "root/old.md"}));
  }
}

// Modes go through the umask like those of other programs. With 027 a directory gets 0777 & ~027 =
// 0750 and a plain file 0666 & ~027 = 0640, while the executable script keeps its x bits for owner
// and group.
TEST(WriteFileWithPolicy, ModesOfNewFilesAndDirectoriesFollowTheUmask) {
  TempDir dir;
  // The umask is process-wide. It is set before the TargetRoot exists and restored after it is
  // gone, so the writer sees 027 for its whole life; the modes can be read later because they are
  // fixed once the files exist.
  const mode_t old = ::umask(027);
  {
    TargetRoot t(dir / "a/root", withPolicy(WritePolicy::Strict));
    writeOk(t, "hooks/run.sh", "#!/bin/sh\n", kExecMode);
    writeOk(t, "plain.md", "x");
  }
  ::umask(old);
  EXPECT_EQ(modeOf(dir / "a"), 0750u);
  EXPECT_EQ(modeOf(dir / "a/root"), 0750u);
  EXPECT_EQ(modeOf(dir / "a/root/hooks"), 0750u);
  EXPECT_EQ(modeOf(dir / "a/root/hooks/run.sh"), 0750u);
  EXPECT_EQ(modeOf(dir / "a/root/plain.md"), 0640u);

  // This part runs under the umask the process started with. The expected 0755 holds for 022, so a
  // run started with a stricter umask such as 077 would fail here.
  TargetRoot t(dir / "b", withPolicy(WritePolicy::Strict));
  writeOk(t, "x/run.sh", "", kExecMode);
  EXPECT_EQ(modeOf(dir / "b/x"), 0755u);
  EXPECT_EQ(modeOf(dir / "b/x/run.sh"), 0755u);
  EXPECT_EQ(dir.read("b/x/run.sh"), "");
}

// An entry of the wrong kind is never removed to make room. Merge treats the directory as
// something that exists and keeps it, overwrite reports it, and the closing listing shows the tree
// unchanged.
TEST(WriteFileWithPolicy, DirectoryAtThePath) {
  TempDir dir;
  dir.mkdir("root/SKILL.md");
  TargetRoot merge(dir / "root", withPolicy(WritePolicy::Merge));
  EXPECT_TRUE(writeOk(merge, "SKILL.md", "x"));
  TargetRoot over(dir / "root", withPolicy(WritePolicy::Overwrite));
  EXPECT_EQ(writeError(over, "SKILL.md"), "open " + dir.path() + "/root/SKILL.md: is a directory");
  // A file where a directory is needed.
  dir.write("root/file", "f");
  // The message names the component that is in the way, root/file, and not the full path that was
  // asked for.
  EXPECT_EQ(writeError(over, "file/x.md"), "mkdir " + dir.path() + "/root/file: not a directory");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"root/", "root/SKILL.md/", "root/file"}));
}

TEST(WriteFileWithPolicy, ReplacingLeavesNoTemporaryFileAndKeepsHardLinksApart) {
  TempDir dir;
  dir.write("root/a.md", "old");
  // Both names now refer to one inode. Writing into the file in place would change what
  // elsewhere.md reads; renaming a new file over a.md only changes that one directory entry.
  ASSERT_EQ(::link((dir / "root/a.md").c_str(), (dir / "elsewhere.md").c_str()), 0);
  {
    TargetRoot t(dir / "root", withPolicy(WritePolicy::Overwrite));
    writeOk(t, "a.md", "new");
  }
  // The file was replaced, not rewritten in place: the other name keeps the old bytes.
  EXPECT_EQ(dir.read("root/a.md"), "new");
  EXPECT_EQ(dir.read("elsewhere.md"), "old");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"elsewhere.md", "root/", "root/a.md"}));
}

// A write that fails half-way (here: the file-size limit, as a full disk
// would) leaves the old file whole and no temporary file behind.
TEST(WriteFileWithPolicy, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  dir.write("root/AGENTS.md", "old content");
  const std::string failure = failureUnderSizeLimit([&] {
    TargetRoot t(dir / "root", withPolicy(WritePolicy::Overwrite));
    // 100000 bytes are far over the 4096 allowed, so the write has to fail partway and not at the
    // opening of the file.
    return writeFileWithPolicy(t, "AGENTS.md", std::string(100000, 'n'));
  });
  // The error names the target, not the temporary file the bytes were going to, whose name would
  // mean nothing to a user.
  EXPECT_EQ(failure, "write " + dir.path() + "/root/AGENTS.md: file too large");
  EXPECT_EQ(dir.read("root/AGENTS.md"), "old content");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"root/", "root/AGENTS.md"}));
}

// The copy is a file write like any other: the same policy, modes and
// temporary-file rename, with the bytes taken from the start of the source.
TEST(CopyFileWithPolicy, CopiesThePrefixReadEarlier) {
  TempDir dir;
  // A little over 3 MiB with an odd remainder, so the copy cannot end on a round block boundary.
  // The NUL set at index 1 shows that the bytes are copied by length and not as a C string.
  std::string log(3 * 1024 * 1024 + 5, 'l');
  log[1] = '\0';
  dir.write("src/big.jsonl", log);
  dir.write("src/small.jsonl", "abc\n");
  dir.write("root/kept.jsonl", "mine");
  {
    TargetRoot t(dir / "root", withPolicy(WritePolicy::Strict));
    // `bytes` is the size seen when the source was read, and acts as an upper bound: 10 of the
    // large log gives its first 10 bytes, while 100 of the 4-byte small file gives just those 4
    // and no error.
    auto copy = [&](const std::string& rel, const std::string& source, std::int64_t bytes) {
      auto r = copyFileWithPolicy(t, rel, dir / source, bytes);
      EXPECT_TRUE(r.has_value()) << rel << ": " << r.error().message;
      return r.value_or(false);
    };
    EXPECT_FALSE(copy("s/big.jsonl", "src/big.jsonl", static_cast<std::int64_t>(log.size())));
    // The source grew after it was read, or shrank.
    EXPECT_FALSE(copy("s/head.jsonl", "src/big.jsonl", 10));
    EXPECT_FALSE(copy("s/small.jsonl", "src/small.jsonl", 100));
    // Kept under strict without even opening the source.
    EXPECT_TRUE(copy("kept.jsonl", "src/missing.jsonl", 3));
  }

  EXPECT_EQ(dir.read("root/s/big.jsonl"), log);
  EXPECT_EQ(dir.read("root/s/head.jsonl"), log.substr(0, 10));
  EXPECT_EQ(dir.read("root/s/small.jsonl"), "abc\n");
  EXPECT_EQ(dir.read("root/kept.jsonl"), "mine");
  EXPECT_EQ(listedTree(dir / "root"), (std::vector<std::string>{"kept.jsonl", "s/", "s/big.jsonl",
                                                                "s/head.jsonl", "s/small.jsonl"}));
}

// The source must be a regular file reached without a link as its last name. The target directory
// s/ is made beforehand, so the listing after each case shows exactly what the refused copy added:
// nothing.
TEST(CopyFileWithPolicy, SourceRefusalsLeaveNothingBehind) {
  TempDir dir;
  dir.write("src/real.jsonl", "x\n");
  dir.symlink("real.jsonl", "src/link.jsonl");
  dir.mkdir("src/dir.jsonl");
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. The
  // case therefore also shows that the copy returns with an error instead of hanging.
  ASSERT_EQ(::mkfifo((dir / "src/fifo.jsonl").c_str(), 0644), 0);
  dir.mkdir("root/s");
  struct Case {
    std::string source;
    std::string error;
  };
  // In these expressions / binds tighter than +, so each path is joined first and then placed in
  // the message. The link points to a good file, yet is refused with the standard text for ELOOP:
  // it is the link itself that is rejected.
  const Case cases[] = {
      {"src/missing.jsonl", "open " + dir / "src/missing.jsonl" + ": no such file or directory"},
      {"src/link.jsonl", "open " + dir / "src/link.jsonl" + ": too many levels of symbolic links"},
      {"src/dir.jsonl", "read " + dir / "src/dir.jsonl" + ": not a regular file"},
      {"src/fifo.jsonl", "read " + dir / "src/fifo.jsonl" + ": not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TargetRoot t(dir / "root", withPolicy(WritePolicy::Overwrite));
    auto r = copyFileWithPolicy(t, "s/out.jsonl", dir / c.source, 2);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(listedTree(dir / "root"), (std::vector<std::string>{"s/"}));
  }
}

// As a failed write, a copy that fails half-way (the file-size limit, as a
// full disk would) leaves the old file whole and no temporary file behind.
TEST(CopyFileWithPolicy, FailedCopyKeepsTheOldFile) {
  // Source and target are set up before the limit applies, since creating the 100000-byte source
  // under it would fail too.
  TempDir dir;
  dir.write("src/log.jsonl", std::string(100000, 'n'));
  dir.write("root/log.jsonl", "old content");
  const std::string failure = failureUnderSizeLimit([&] {
    TargetRoot t(dir / "root", withPolicy(WritePolicy::Overwrite));
    return copyFileWithPolicy(t, "log.jsonl", dir / "src/log.jsonl", 100000);
  });
  EXPECT_EQ(failure, "write " + dir.path() + "/root/log.jsonl: file too large");
  EXPECT_EQ(dir.read("root/log.jsonl"), "old content");
  EXPECT_EQ(listedTree(dir / "root"), (std::vector<std::string>{"log.jsonl"}));
}

TEST(CopyFileWithPolicy, DryRunRecordsTheGivenSizeWithoutTheSource) {
  TempDir dir;
  dir.write("root/a.jsonl", "old");
  // Filled by the TargetRoot through the pointer in its options, so it has to be declared before
  // the root and outlive it.
  std::vector<DryRunEntry> entries;
  TargetRoot t(dir / "root", withPolicy(WritePolicy::Merge, &entries));
  // One name exists and one does not, which gives both kinds of record. The source is missing in
  // both cases, so the 1234 can only come from the argument.
  for (const std::string rel : {"a.jsonl", "b.jsonl"}) {
    auto r = copyFileWithPolicy(t, rel, dir / "src/missing.jsonl", 1234);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }
  EXPECT_EQ(entries, (std::vector<DryRunEntry>{
                         {dir / "root/a.jsonl", 1234, true, "merge mode keeps existing file"},
                         {dir / "root/b.jsonl", 1234, false, ""}}));
  EXPECT_EQ(listedTree(dir / "root"), (std::vector<std::string>{"a.jsonl"}));
}

// A carried file whose bytes its reader left on disk is copied from there; one
// whose source has gone since is an error, never an empty file.
TEST(WriteCarriedFile, CopiesBytesLeftOnDiskAndFailsWithoutThem) {
  TempDir dir;
  // The explicit length 7 is needed: built from the plain literal, the string would end at the NUL
  // and hold only the 4 bytes "ref ".
  const std::string bytes("ref \0\xff\n", 7);
  dir.write("src/ref.bin", bytes);
  schema::SkillFile inMemory{"ref.bin", bytes, ""};
  schema::SkillFile onDisk{"ref.bin", "", ""};
  // With ContentPath set, the bytes are taken from disk and Content stays empty; ContentBytes
  // carries the size the reader saw. `gone` is a copy that keeps this size but points to a path
  // that does not exist.
  onDisk.ContentPath = dir / "src/ref.bin";
  onDisk.ContentBytes = static_cast<std::int64_t>(bytes.size());
  schema::SkillFile gone = onDisk;
  gone.ContentPath = dir / "src/gone.bin";
  {
    TargetRoot t(dir / "root", withPolicy(WritePolicy::Strict));
    for (const auto& [rel, file] : {std::pair{"a/mem.bin", inMemory}, {"b/disk.bin", onDisk}}) {
      auto r = writeCarriedFile(t, rel, file, kExecMode);
      ASSERT_TRUE(r.has_value()) << rel << ": " << r.error().message;
      EXPECT_FALSE(*r);
    }
    // The failed copy still leaves its parent directory c/ behind, as the listing below shows, but
    // no file in it.
    auto r = writeCarriedFile(t, "c/gone.bin", gone);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "open " + dir / "src/gone.bin" + ": no such file or directory");
  }
  EXPECT_EQ(dir.read("root/a/mem.bin"), bytes);
  EXPECT_EQ(dir.read("root/b/disk.bin"), bytes);
  // Only the x bits are checked. They show that the mode argument is passed on for a file copied
  // from disk, which does not take over the mode of its source.
  EXPECT_EQ(modeOf(dir / "root/b/disk.bin") & 0111, 0111u);
  EXPECT_EQ(listedTree(dir / "root"),
            (std::vector<std::string>{"a/", "a/mem.bin", "b/", "b/disk.bin", "c/"}));

  // A writer that changes the bytes gets them from wherever they are.
  std::string storage;
  // The result can refer to `storage`, so it is compared here before the next call gets the same
  // string. `storage` must outlive the use of what comes back.
  auto loaded = carriedBytes(onDisk, storage);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(*loaded, bytes);
  auto held = carriedBytes(inMemory, storage);
  ASSERT_TRUE(held.has_value());
  // Equal pointers, not just equal bytes: content already in memory is handed out as it is,
  // without a copy. The SkillFile must therefore outlive the result.
  EXPECT_EQ(held->data(), inMemory.Content.data());
  auto missing = carriedBytes(gone, storage);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message,
            "open " + dir / "src/gone.bin" + ": no such file or directory");

  // A dry run records the size the reader saw without opening anything.
  std::vector<DryRunEntry> entries;
  TargetRoot dry(dir / "dry", withPolicy(WritePolicy::Strict, &entries));
  ASSERT_TRUE(writeCarriedFile(dry, "gone.bin", gone).has_value());
  // The 7 is ContentBytes, which `gone` took over from `onDisk`. The real write of the same file
  // failed above because its source is missing.
  EXPECT_EQ(entries, (std::vector<DryRunEntry>{{dir / "dry/gone.bin", 7, false, ""}}));
}

// The writer's temporary files anywhere below `dir`, with their sizes.
std::vector<std::pair<std::string, std::int64_t>> tempFilesWithSizes(const std::string& dir) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::end(it); it.increment(ec)) {
    if (isStaleTempName(it->path().filename().string())) {
      out.emplace_back(it->path().string(), static_cast<std::int64_t>(it->file_size()));
    }
  }
  return out;
}

// A producer of `pieces` pieces of `pieceBytes` bytes each, flushing after
// every piece; `calls` counts its calls.
std::function<Status(base::TextSink&)> pieceProducer(
    int pieces, std::size_t pieceBytes, int& calls,
    const std::function<Status(int)>& afterPiece = {}) {
  // Everything is captured by value except `calls`, so the callback passed in may be a temporary,
  // but the counter must outlive the returned function.
  return [=, &calls](base::TextSink& sink) -> Status {
    ++calls;
    for (int i = 0; i < pieces; ++i) {
      // Piece i is one letter repeated: 'a', then 'b', and so on, starting over after 26.
      // Neighbouring pieces differ, so a lost, doubled or swapped piece changes the text.
      sink.buffer().append(pieceBytes, static_cast<char>('a' + i % 26));
      // An error from the sink or from `afterPiece` ends the producer at once and becomes its
      // result. The writer must then hand that same error to its caller.
      TRY(sink.flushIfFull());
      if (afterPiece) TRY(afterPiece(i));
    }
    return {};
  };
}

// The text a full run of pieceProducer with the same arguments yields. The two loops must stay in
// step, as tests compare the file on disk with this string.
std::string producedText(int pieces, std::size_t pieceBytes) {
  std::string out;
  for (int i = 0; i < pieces; ++i) out.append(pieceBytes, static_cast<char>('a' + i % 26));
  return out;
}

// The pieces go into the temporary file while the producer runs, not into
// memory first, and the target shows the whole text only at the end.
TEST(WriteStreamWithPolicy, StreamedContentLandsWhole) {
  TempDir dir;
  dir.write("root/AGENTS.md", "old", 0600);
  TargetRoot t(dir / "root", withPolicy(WritePolicy::Overwrite));
  int calls = 0;
  std::int64_t largestTempSeen = 0;
  auto r =
      writeStreamWithPolicy(t, "AGENTS.md", pieceProducer(5, 700 * 1024, calls, [&](int) -> Status {
                              // Runs after each piece, in the middle of the write. It records how
                              // far the temporary file has grown and checks that a reader of the
                              // target still gets the old content.
                              for (const auto& [path, size] : tempFilesWithSizes(dir / "root")) {
                                largestTempSeen = std::max(largestTempSeen, size);
                              }
                              EXPECT_EQ(dir.read("root/AGENTS.md"), "old");
                              return {};
                            }));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_FALSE(*r);
  EXPECT_EQ(calls, 1);
  // The whole text is 5 * 700 KiB = 3500 KiB. Seeing at least 1 MiB in the temporary file while
  // the producer is still running rules out that it was all gathered in memory and written at the
  // end.
  EXPECT_GE(largestTempSeen, 1 << 20);
  EXPECT_EQ(dir.read("root/AGENTS.md"), producedText(5, 700 * 1024));
  // A replaced file keeps its own bits.
  EXPECT_EQ(modeOf(dir / "root/AGENTS.md"), 0600u);
  // What the producer leaves in the buffer is written without a flush, and
  // nothing at all gives an empty file.
  auto tail = writeStreamWithPolicy(t, "deep/tail.md", [](base::TextSink& sink) -> Status {
    sink.buffer() += "no flush";
    return {};
  });
  ASSERT_TRUE(tail.has_value()) << tail.error().message;
  auto empty = writeStreamWithPolicy(t, "empty.md", [](base::TextSink&) -> Status { return {}; });
  ASSERT_TRUE(empty.has_value()) << empty.error().message;
  EXPECT_EQ(dir.read("root/deep/tail.md"), "no flush");
  EXPECT_EQ(dir.read("root/empty.md"), "");
  EXPECT_EQ(tempFilesWithSizes(dir / "root"),
            (std::vector<std::pair<std::string, std::int64_t>>{}));
}

// A producer that fails after pieces went out, and a write of the pieces that
// fails (the file-size limit, as a full disk would): the old file stays whole,
// no temporary file is left, and the error is the one that stopped the write.
TEST(WriteStreamWithPolicy, FailureLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  dir.write("root/AGENTS.md", "old content");
  {
    TargetRoot t(dir / "root", withPolicy(WritePolicy::Overwrite));
    int calls = 0;
    // The callback fails at i == 2, after three pieces or 1800 KiB have been handed over, so there
    // is real output to discard when the error arrives.
    auto r = writeStreamWithPolicy(t, "AGENTS.md", pieceProducer(4, 600 * 1024, calls, [](int i) {
                                     return i == 2 ? Status(fail("render: bad item")) : Status{};
                                   }));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "render: bad item");
    // Fails before producing anything, for a path whose directory is missing. The listing below
    // shows that new/ was created and stays, while NEW.md never appears.
    auto fresh = writeStreamWithPolicy(t, "new/NEW.md", [](base::TextSink&) -> Status {
      return fail("render: nothing");
    });
    ASSERT_FALSE(fresh.has_value());
    EXPECT_EQ(fresh.error().message, "render: nothing");
  }
  EXPECT_EQ(dir.read("root/AGENTS.md"), "old content");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"root/", "root/AGENTS.md", "root/new/"}));

  int calls = 0;
  const std::string failure = failureUnderSizeLimit([&] {
    TargetRoot t(dir / "root", withPolicy(WritePolicy::Overwrite));
    // Three pieces of 4096 bytes make 12288, and the limit is 4096: even if the first piece fits
    // exactly, what follows cannot be written.
    return writeStreamWithPolicy(t, "AGENTS.md", pieceProducer(3, 4096, calls));
  });
  EXPECT_EQ(failure, "write " + dir.path() + "/root/AGENTS.md: file too large");
  EXPECT_EQ(dir.read("root/AGENTS.md"), "old content");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"root/", "root/AGENTS.md", "root/new/"}));
}

// Strict and merge keep an existing file without producing it; a dry run
// counts what the producer hands over, and its records match the real write.
TEST(WriteStreamWithPolicy, PolicyAndDryRun) {
  for (WritePolicy p : {WritePolicy::Strict, WritePolicy::Merge, WritePolicy::Overwrite}) {
    SCOPED_TRACE(std::string(String(p)));
    TempDir dir;
    dir.write("root/AGENTS.md", "mine");
    const bool keep = p != WritePolicy::Overwrite;
    // Shared by both producers below, so it counts their calls together. It is set back to 0
    // between the dry run and the real write.
    int calls = 0;
    const auto big = pieceProducer(3, 512 * 1024 + 7, calls);
    const auto small = pieceProducer(2, 5, calls);
    std::vector<DryRunEntry> entries;
    {
      TargetRoot dry(dir / "root", withPolicy(p, &entries));
      // The fallback is the opposite of the expected value, so an error fails the comparison
      // instead of passing as a valid answer.
      EXPECT_EQ(writeStreamWithPolicy(dry, "AGENTS.md", big).value_or(!keep), keep);
      EXPECT_FALSE(writeStreamWithPolicy(dry, "docs/x.md", small).value_or(true));
    }
    // Both producers run in the dry run, even for the file that is kept: its record holds the size
    // the content would have had, 3 * (524288 + 7) = 1572885 bytes, and that is known only by
    // producing it.
    EXPECT_EQ(calls, 2);
    const std::string reason = keep ? "merge mode keeps existing file" : "";
    EXPECT_EQ(entries, (std::vector<DryRunEntry>{
                           {dir / "root/AGENTS.md", 3 * (512 * 1024 + 7), keep, reason},
                           {dir / "root/docs/x.md", 10, false, ""}}));
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"root/", "root/AGENTS.md"}));

    calls = 0;
    {
      TargetRoot t(dir / "root", withPolicy(p));
      EXPECT_EQ(writeStreamWithPolicy(t, "AGENTS.md", big).value_or(!keep), keep);
      EXPECT_FALSE(writeStreamWithPolicy(t, "docs/x.md", small).value_or(true));
    }
    // In the real write a kept AGENTS.md is decided before its producer is called, which leaves
    // only the call for docs/x.md. Overwrite needs both.
    EXPECT_EQ(calls, keep ? 1 : 2);
    EXPECT_EQ(dir.read("root/AGENTS.md"), keep ? "mine" : producedText(3, 512 * 1024 + 7));
    for (const DryRunEntry& e : entries) {
      // A skipped record holds the size of content that was not written, while the file on disk
      // still has "mine", so the two sizes are not comparable.
      if (e.Skipped) continue;
      const std::string real = dir.read(e.Path.substr(dir.path().size() + 1));
      EXPECT_EQ(static_cast<std::int64_t>(real.size()), e.Bytes) << e.Path;
    }
  }
}

// A file that holds the content already is left as it is: same inode, same
// times, same bits (a replacement keeps the old ones anyway). One that differs
// anywhere, also only in its length, is replaced whole by a new file. Each
// way of giving the content is compared: a text, parts, a source file and a
// stream whose pieces differ only after the first (what matched is taken from
// the old file) or that ends early.
TEST(WriteFileWithPolicy, ContentAlreadyInPlaceIsLeftAlone) {
  const std::string big = producedText(3, 600 * 1024);  // the stream's pieces below
  struct Case {
    std::string name;
    std::string old;
    std::string content;
  };
  std::string lateChange = big;
  // Offset 2 * 614400 + 5 = 1228805 lies in the third piece. The first two pieces match the old
  // file, so a stream notices the difference only after it has passed over them.
  lateChange[2 * 600 * 1024 + 5] = '!';
  const std::vector<Case> cases = {
      {"same", big, big},
      {"empty", "", ""},
      {"first byte", "X" + big.substr(1), big},
      {"late byte", lateChange, big},
      {"old longer", big + "tail", big},
      {"old shorter", big.substr(0, big.size() - 1), big},
  };
  enum class Way { kText, kParts, kSource, kStream };
  for (const Way way : {Way::kText, Way::kParts, Way::kSource, Way::kStream}) {
    for (const Case& c : cases) {
      // The stream's producer can only yield `big`, so the case with empty content is left out for
      // it.
      if (way == Way::kStream && c.content != big) continue;
      SCOPED_TRACE(c.name + " way " + std::to_string(static_cast<int>(way)));
      TempDir dir;
      dir.write("root/f.md", c.old, 0600);
      // The source is longer than the byte count given to the copy. Comparing or copying past that
      // count would bring "not copied" into the result or make equal files look different.
      dir.write("src.md", c.content + "not copied");
      // A time far in the past makes any rewrite visible: a new file gets the current time, so an
      // unchanged mtime means the old file was left alone.
      const timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "root/f.md").c_str(), past, 0), 0);
      struct stat before {};
      ASSERT_EQ(::stat((dir / "root/f.md").c_str(), &before), 0);
      Result<bool> r = false;
      // Starts at a value that is neither of the expected counts, so a copy that never sets it is
      // noticed.
      std::int64_t lines = -2;
      {
        TargetRoot t(dir / "root", withPolicy(WritePolicy::Overwrite));
        const std::string_view whole = c.content;
        // Cuts the content into 1 byte, 1000 bytes and the rest, so part borders fall at uneven
        // places. The min keeps the offsets inside the text, because substr throws when it starts
        // past the end; empty content gives three empty parts.
        const std::size_t one = std::min<std::size_t>(whole.size(), 1);
        const std::size_t two = std::min<std::size_t>(whole.size(), 1001);
        const std::array<std::string_view, 3> parts{whole.substr(0, one),
                                                    whole.substr(one, two - one), whole.substr(two)};
        int calls = 0;
        switch (way) {
          case Way::kText: r = writeFileWithPolicy(t, "f.md", c.content, kExecMode); break;
          case Way::kParts: r = writePartsWithPolicy(t, "f.md", parts, kExecMode); break;
          case Way::kSource:
            r = copyFileWithPolicy(t, "f.md", dir / "src.md",
                                   static_cast<std::int64_t>(c.content.size()), kExecMode, &lines);
            break;
          case Way::kStream:
            r = writeStreamWithPolicy(t, "f.md", pieceProducer(3, 600 * 1024, calls), kExecMode);
            break;
        }
      }
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_FALSE(*r);  // written, as far as the caller counts
      EXPECT_EQ(dir.read("root/f.md"), c.content);
      struct stat after {};
      ASSERT_EQ(::stat((dir / "root/f.md").c_str(), &after), 0);
      const bool same = c.old == c.content;
      // The old file still exists while its replacement is being created, so the new one cannot
      // get the same inode number. Equal numbers therefore mean that no replacement took place.
      EXPECT_EQ(after.st_ino == before.st_ino, same);
      EXPECT_EQ(after.st_mtim.tv_sec == before.st_mtim.tv_sec, same);
      // The calls ask for kExecMode, yet 0600 stays in both outcomes: an untouched file keeps its
      // mode, and a replacement takes over the old one.
      EXPECT_EQ(after.st_mode & 07777, 0600u);
      if (way == Way::kSource) {
        // The big text has no newline at all and still counts as one line, so an unfinished last
        // line is included. Only empty content has zero lines.
        EXPECT_EQ(lines, static_cast<std::int64_t>(c.content.empty() ? 0 : 1));
      }
      EXPECT_EQ(tempFilesWithSizes(dir / "root"),
                (std::vector<std::pair<std::string, std::int64_t>>{}));
      EXPECT_EQ(dir.list(), (std::vector<std::string>{"root/", "root/f.md", "src.md"}));
    }
  }
}

TEST(WriteFileWithPolicy, DryRunRecordsAndTouchesNothing) {
  for (WritePolicy p : {WritePolicy::Strict, WritePolicy::Overwrite}) {
    SCOPED_TRACE(std::string(String(p)));
    TempDir dir;
    dir.write("root/CLAUDE.md", "mine");
    dir.mkdir("root/skills");
    const auto before = dir.list();
    std::vector<DryRunEntry> entries;
    TargetRoot t(dir / "root", withPolicy(p, &entries));
    // The root is not empty and holds no manifest, so strict passes here only because the options
    // ask for a dry run.
    ASSERT_TRUE(preflightRoot(t.root(), t.options()).has_value());
    ASSERT_TRUE(t.makeDirs("agents").has_value());
    const bool keep = p != WritePolicy::Overwrite;
    EXPECT_EQ(writeOk(t, "CLAUDE.md", "12345"), keep);
    // The path is a directory. It counts as an existing entry, so strict records it as skipped;
    // overwrite records 3 bytes for it and the directory stays.
    EXPECT_EQ(writeOk(t, "skills", "dir"), keep);
    EXPECT_FALSE(writeOk(t, "agents/a.md", "abc"));
    const std::string reason = keep ? "merge mode keeps existing file" : "";
    EXPECT_EQ(entries, (std::vector<DryRunEntry>{{dir / "root/CLAUDE.md", 5, keep, reason},
                                                 {dir / "root/skills", 3, keep, reason},
                                                 {dir / "root/agents/a.md", 3, false, ""}}));
    EXPECT_EQ(dir.list(), before);
  }
}

TEST(WriteFileWithPolicy, DryRunIntoAMissingRootCreatesNothingAndMayDropEntries) {
  TempDir dir;
  WriteOptions o;
  o.DryRun = true;  // no list: the records are dropped
  TargetRoot t(dir / "nope/root", o);
  ASSERT_TRUE(preflightRoot(t.root(), o).has_value());
  ASSERT_TRUE(t.makeDirs("").has_value());
  ASSERT_TRUE(t.makeDirs("skills/x").has_value());
  EXPECT_FALSE(writeOk(t, "skills/x/SKILL.md", "s"));
  // replaceFile takes no notice of the policy but does respect a dry run: with no list to record
  // into, it succeeds and creates nothing.
  EXPECT_TRUE(replaceFile(t, "config.toml", "c").has_value());
  EXPECT_TRUE(dir.list().empty());
}

// The dry-run list names exactly the files a real write into an empty root
// creates, in order, including a second file of the same path.
TEST(WriteFileWithPolicy, DryRunMatchesARealWrite) {
  // The same path comes twice to test memory within one run. In a dry run nothing reaches the
  // disk, so for merge to skip the second reviewer.md the root has to remember that it already
  // recorded the first.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"CLAUDE.md", "c"},
      {"agents/reviewer.md", "first"},
      {"agents/reviewer.md", "second one"},
      {"a/./b//c.md", "abc"},
      {"kestrove-manifest.json", "{}"},
  };
  for (WritePolicy p : {WritePolicy::Merge, WritePolicy::Overwrite}) {
    SCOPED_TRACE(std::string(String(p)));
    TempDir dir;
    std::vector<DryRunEntry> entries;
    {
      // The dry run goes first, while the root does not exist yet. The real write then starts from
      // the same empty state, which is what makes the two comparable.
      TargetRoot dry(dir / "root", withPolicy(p, &entries));
      for (const auto& [rel, content] : files) writeOk(dry, rel, content);
    }
    std::vector<bool> realSkips;
    {
      TargetRoot real(dir / "root", withPolicy(p));
      for (const auto& [rel, content] : files) realSkips.push_back(writeOk(real, rel, content));
    }
    ASSERT_EQ(entries.size(), files.size());
    std::vector<std::string> written;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].Skipped, realSkips[i]) << entries[i].Path;
      if (!entries[i].Skipped) written.push_back(entries[i].Path.substr(dir.path().size() + 1));
    }
    const bool keepFirst = p == WritePolicy::Merge;
    // Of the five writes, merge skips the second reviewer.md and leaves 4. Overwrite performs
    // both, so the path is in the list twice.
    EXPECT_EQ(written.size(), keepFirst ? 4u : 5u);
    EXPECT_EQ(entries[3].Path, dir / "root/a/b/c.md");
    EXPECT_EQ(dir.read("root/agents/reviewer.md"), keepFirst ? "first" : "second one");
    for (const auto& rel : written) EXPECT_TRUE(dir.exists(rel)) << rel;
  }
}

// A root of "." adds no "./" in front, a trailing slash on the root is dropped, and doubled
// slashes and "." components vanish. Records and messages thus show one spelling per file.
TEST(TargetRoot, PathsAreJoinedAndCleaned) {
  TargetRoot dot(".", WriteOptions{});
  EXPECT_EQ(dot.pathOf("skills/x/SKILL.md"), "skills/x/SKILL.md");
  TargetRoot abs("/home/u/.claude/", WriteOptions{});
  EXPECT_EQ(abs.pathOf("a//b/./c"), "/home/u/.claude/a/b/c");
}

TEST(TargetRoot, MakeDirs) {
  TempDir dir;
  TargetRoot t(dir / "root", withPolicy(WritePolicy::Strict));
  ASSERT_TRUE(t.makeDirs("projects/-/memory").has_value());
  // Making the same directories again must succeed, as writes into a shared directory ask for it
  // repeatedly.
  ASSERT_TRUE(t.makeDirs("projects/-/memory").has_value());
  EXPECT_EQ(modeOf(dir / "root/projects/-/memory"), 0755u);
  dir.write("root/agents", "a file");
  auto s = t.makeDirs("agents/sub");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, "mkdir " + dir.path() + "/root/agents: not a directory");
  dir.write("blocker", "file");
  TargetRoot blocked(dir / "blocker/root", withPolicy(WritePolicy::Strict));
  // An empty path stands for the root itself. Its parent is a file, so the root cannot be made,
  // and the message names that parent.
  s = blocked.makeDirs("");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, "mkdir " + dir.path() + "/blocker: not a directory");
}

// Hostile names and paths, and links planted in the target: whatever the
// call, nothing may appear outside root/, and outside/ keeps exactly what
// it held.
TEST(WriteFileWithPolicy, NothingLandsOutsideTheRoot) {
  TempDir dir;
  dir.write("outside/keep.txt", "precious");
  // The first argument is the link's target and the second its place. The four links cover a
  // directory directly below the root, one deeper down, a file that does not exist yet and a file
  // that does.
  dir.symlink(dir / "outside", "root/linkdir");
  dir.symlink(dir / "outside", "root/a/deeplink");
  dir.symlink(dir / "outside/new.txt", "root/dangling");
  dir.symlink(dir / "outside/keep.txt", "root/tofile");
  const std::string root = dir / "root";

  struct Case {
    std::string rel;
    std::string error;  // "" : the call succeeds
  };
  // Paths that leave the root are refused by their text, links by what is on disk. The NUL case
  // needs its length of 22, since the literal would otherwise end after "ok". Names of three or
  // four dots are ordinary file names and must work.
  const Case cases[] = {
      {"../outside/x", "refusing path \"../outside/x\" outside the target root"},
      {"a/../../outside/x", "refusing path \"a/../../outside/x\" outside the target root"},
      {dir / "outside/abs",
       "refusing path \"" + dir.path() + "/outside/abs\" outside the target root"},
      {"..", "refusing path \"..\" outside the target root"},
      {".", "refusing path \".\" outside the target root"},
      {"", "refusing path \"\" outside the target root"},
      {std::string("ok\0/../../../outside/x", 22),
       "refusing path \"ok\\x00/../../../outside/x\" with a NUL byte"},
      {"linkdir/x", "refusing to follow symbolic link " + root + "/linkdir"},
      {"linkdir/sub/x", "refusing to follow symbolic link " + root + "/linkdir"},
      {"a/deeplink/x", "refusing to follow symbolic link " + root + "/a/deeplink"},
      {"dangling", "refusing to write through symbolic link " + root + "/dangling"},
      {"tofile", "refusing to write through symbolic link " + root + "/tofile"},
      {"...", ""},
      {"a/....", ""},
  };
  for (WritePolicy p : {WritePolicy::Merge, WritePolicy::Overwrite}) {
    // Overwrite runs second on the same tree, so it finds the "..." and "a/...." files merge has
    // written and replaces them, while the links must still be as they were planted.
    TargetRoot t(root, withPolicy(p));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(String(p)) + " " + c.rel);
      auto r = writeFileWithPolicy(t, c.rel, "hostile", kExecMode);
      // A link as the last name depends on the policy: merge keeps it as an existing entry,
      // overwrite refuses. A link further up, as in linkdir/x, is refused under both.
      const bool linkAtPath = c.rel == "dangling" || c.rel == "tofile";
      if (c.error.empty() || (linkAtPath && p == WritePolicy::Merge)) {
        // Merge keeps whatever entry is there, a link included, untouched.
        ASSERT_TRUE(r.has_value()) << r.error().message;
      } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.error);
      }
      // The directory step refuses the same paths ("" and "." name the root there).
      if (!c.error.empty() && c.rel != "" && c.rel != ".") {
        EXPECT_FALSE(t.makeDirs(c.rel).has_value());
      }
    }
    // Checked under both policies. replaceFile never keeps an existing entry, so even with merge
    // it has to refuse the link.
    EXPECT_FALSE(replaceFile(t, "dangling", "x").has_value());
  }
  // A root holding a NUL byte would name another directory as a C string.
  const std::string nulRoot = root + std::string("\0/../outside", 12);
  const std::string nulError = "refusing root " + base::quote(nulRoot) + " with a NUL byte";
  EXPECT_EQ(preflightRoot(nulRoot, withPolicy(WritePolicy::Overwrite)).error().message, nulError);
  TargetRoot nul(nulRoot, withPolicy(WritePolicy::Overwrite));
  EXPECT_EQ(writeError(nul, "x"), nulError);

  // Dry runs meet the same links without following them.
  std::vector<DryRunEntry> entries;
  TargetRoot dry(root, withPolicy(WritePolicy::Overwrite, &entries));
  EXPECT_EQ(writeError(dry, "linkdir/x"), "refusing to follow symbolic link " + root + "/linkdir");
  // A link as the last name only gets a record in a dry run, which writes nothing through it,
  // while a link used as a directory is an error as in a real write.
  EXPECT_FALSE(writeFileWithPolicy(dry, "dangling", "x").value_or(true));

  const std::string out = dir / "outside";
  // Compares the entire tree, links with their targets included. A write through `dangling` would
  // show up as outside/new.txt.
  EXPECT_EQ(listedTree(dir.path()),
            (std::vector<std::string>{
                "outside/", "outside/keep.txt", "root/", "root/...", "root/a/", "root/a/....",
                "root/a/deeplink -> " + out, "root/dangling -> " + out + "/new.txt",
                "root/linkdir -> " + out, "root/tofile -> " + out + "/keep.txt"}));
  EXPECT_EQ(dir.read("outside/keep.txt"), "precious");
  EXPECT_EQ(dir.read("root/..."), "hostile");
}

TEST(ReplaceFile, WritesWhateverThePolicy) {
  TempDir dir;
  dir.write("root/config.toml", "old", 0600);
  // Strict would make an ordinary write keep "old", so the new content shows that the policy is
  // passed over. The old mode is kept as with other replacements.
  TargetRoot t(dir / "root", withPolicy(WritePolicy::Strict));
  ASSERT_TRUE(replaceFile(t, "config.toml", "new").has_value());
  EXPECT_EQ(dir.read("root/config.toml"), "new");
  EXPECT_EQ(modeOf(dir / "root/config.toml"), 0600u);
}

// Many files in few directories must cost about what copying them costs: no
// work per file that grows with the number of files already written.
TEST(WriteFileWithPolicy, TenThousandFilesStayFast) {
  TempDir dir;
  TargetRoot t(dir / "root", withPolicy(WritePolicy::Merge));
  const std::string body(512, 'm');
  const auto start = std::chrono::steady_clock::now();
  // Files of 512 bytes all go into one directory. Work that grew with the files already written,
  // such as listing the directory each time, would add up to about 50 million steps over 10000
  // files.
  for (int i = 0; i < 10000; ++i) {
    auto r = writeFileWithPolicy(t, "projects/-/memory/user_m" + std::to_string(i) + ".md", body);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // A wide margin meant to catch such growth and not to measure speed. The steady clock is not
  // affected if the system time is changed during the run.
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  EXPECT_EQ(dir.read("root/projects/-/memory/user_m9999.md"), body);
}

TEST(DefaultRoots, HomeRelativeTable) {
  const char* saved = std::getenv("HOME");
  // Copied into a string because the setenv below may invalidate the pointer getenv returned. The
  // optional tells a HOME that was not set from one that was empty.
  const std::optional<std::string> home = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("HOME", "/home/u", 1);
  struct Case {
    const char* key;
    const char* want;
  };
  // Tools with a directory of their own get it below HOME, some of them under .config; the others,
  // and a name that is not known, get the current directory.
  for (const Case& c :
       {Case{"claude-code", "/home/u/.claude"}, Case{"codex", "/home/u/.codex"},
        Case{"continue", "/home/u/.continue"}, Case{"cursor", "/home/u/.cursor"},
        Case{"goose", "/home/u/.config/goose"}, Case{"openclaw", "/home/u/.openclaw"},
        Case{"zed", "/home/u/.config/zed"}, Case{"aider", "."}, Case{"chatgpt", "."},
        Case{"claude-ai", "."}, Case{"cline", "."}, Case{"copilot", "."}, Case{"roo", "."},
        Case{"nope", "."}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(defaultRoot(c.key), c.want);
  }
  // A root given by the caller wins over the table and is returned unchanged.
  EXPECT_EQ(defaultRoot("codex", "/given"), "/given");
  ::unsetenv("HOME");
  // Without HOME the result is the same path made relative, and not one starting with "/", which
  // would point to the top of the file system.
  EXPECT_EQ(defaultRoot("codex"), ".codex");
  EXPECT_EQ(defaultRoot("goose"), ".config/goose");
  // If HOME was not set at the start, the unsetenv above has already restored that state. The
  // checks use EXPECT, which does not leave the test early, so this line is reached even after a
  // failed one.
  if (home) ::setenv("HOME", home->c_str(), 1);
}

TEST(NotPortedNote, HookLine) {
  schema::Hook h;
  h.Name = "pre-commit.sh";
  h.Event = "PreToolUse";
  h.Language = "bash";
  EXPECT_EQ(hookNoteLine(h), "- `pre-commit.sh` (event: PreToolUse, language: bash)");
  // Empty fields are still printed with their labels, so the line keeps its shape whatever the
  // hook has filled in.
  EXPECT_EQ(hookNoteLine(schema::Hook{}), "- `` (event: , language: )");
}

}  // namespace
}  // namespace ostrivel::writer
