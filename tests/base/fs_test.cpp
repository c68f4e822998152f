#include "base/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/tempdir.hpp"

namespace ostrivel::base {
namespace {

using ostrivel::testing::TempDir;

std::string resolved(const std::string& p) {
  auto r = realPath(p);
  EXPECT_TRUE(r.has_value());
  return r.value_or(p);
}

TEST(FsTest, ReadFileReturnsExactBytesAndGoStyleErrors) {
  TempDir tmp;
  std::string big(3 * 1024 * 1024 + 7, 'x');
  big[0] = '\0';
  big[big.size() / 2] = '\xff';
  tmp.write("big.bin", big);
  tmp.write("empty", "");
  tmp.mkdir("dir");

  EXPECT_EQ(readFile(tmp / "big.bin").value(), big);
  EXPECT_EQ(readFile(tmp / "empty").value(), "");

  auto missing = readFile(tmp / "nope.md");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "open " + (tmp / "nope.md") + ": no such file or directory");

  auto dir = readFile(tmp / "dir");
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().message, "read " + (tmp / "dir") + ": is a directory");

  auto notDir = readFile(tmp / "empty/x");
  ASSERT_FALSE(notDir.has_value());
  EXPECT_EQ(notDir.error().message, "open " + (tmp / "empty/x") + ": not a directory");
}

TEST(FsTest, ReadRegularFileRefusesWhatIsNotARegularFile) {
  TempDir tmp;
  tmp.write("f", "hello", 0750);
  tmp.symlink("f", "link");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  tmp.mkdir("d");

  auto f = readRegularFile(tmp / "f");
  ASSERT_TRUE(f.has_value() && f->has_value());
  EXPECT_EQ((*f)->data, "hello");
  EXPECT_EQ((*f)->info.mode, 0750u);
  EXPECT_EQ((*f)->info.size, 5);
  EXPECT_EQ((*f)->info.type, FileType::Regular);

  // A FIFO opens without blocking and is refused; so is a directory.
  auto fifo = readRegularFile(tmp / "fifo");
  ASSERT_TRUE(fifo.has_value());
  EXPECT_FALSE(fifo->has_value());
  auto d = readRegularFile(tmp / "d");
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(d->has_value());

  // A link at the last element is never opened.
  auto link = readRegularFile(tmp / "link");
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().message, "open " + (tmp / "link") + ": too many levels of symbolic links");

  // The size limit is inclusive.
  auto atLimit = readRegularFile(tmp / "f", 5);
  ASSERT_TRUE(atLimit.has_value());
  EXPECT_TRUE(atLimit->has_value());
  auto over = readRegularFile(tmp / "f", 4);
  ASSERT_TRUE(over.has_value());
  EXPECT_FALSE(over->has_value());
}

// The kernel's files show as regular files of size 0 (or 4096), while their
// bytes are this process's environment or memory map, or never end: every
// open for reading takes them for what they are, and no read holds more than
// its limit.
TEST(FsTest, NoOpenForReadingTakesAFileOfTheKernels) {
  TempDir tmp;
  tmp.write("f", "hello");
  std::vector<std::string> kernel = {"/proc/self/environ", "/proc/self/pagemap"};
  // /dev/shm is a memory file system below /dev, as /tmp may be one elsewhere.
  const std::string shm = "/dev/shm/ostrivel-fs-test-" + std::to_string(::getpid());
  if (::access("/dev/shm", W_OK) == 0) {
    std::FILE* f = std::fopen(shm.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    kernel.push_back(shm);
  }
  for (const std::string& path : kernel) {
    SCOPED_TRACE(path);
    const auto read = readBoundedFile(path, -1);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_TRUE(read->kernelFile);
    EXPECT_FALSE(read->content.has_value());
    const auto followed = readRegularFile(path, -1, FinalLink::kFollow);
    ASSERT_TRUE(followed.has_value());
    EXPECT_FALSE(followed->has_value());
    const auto scanned = scanRegularFile(path, [](std::string_view) { FAIL() << "read"; });
    ASSERT_TRUE(scanned.has_value());
    EXPECT_FALSE(scanned->has_value());
    const auto probed = probeRegularFile(path);
    ASSERT_TRUE(probed.has_value());
    EXPECT_FALSE(probed->has_value());
    const auto opened = openRegularFile(path);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message, "read " + path + ": not a regular file");
  }
  ::unlink(shm.c_str());

  // A file of a disk's is read, and one over the limit is left unread with
  // its size.
  const auto f = readBoundedFile(tmp / "f", 5);
  ASSERT_TRUE(f.has_value() && f->content.has_value());
  EXPECT_EQ(f->content->data, "hello");
  EXPECT_FALSE(f->kernelFile);
  const auto over = readBoundedFile(tmp / "f", 4);
  ASSERT_TRUE(over.has_value());
  EXPECT_FALSE(over->content.has_value());
  EXPECT_EQ(over->overBytes, 5);
  EXPECT_TRUE(inKernelTree("/dev/zero"));
  EXPECT_TRUE(inKernelTree("/proc"));
  EXPECT_FALSE(inKernelTree("/device/x"));
  EXPECT_FALSE(inKernelTree("/home/u/proc/x"));
}

TEST(FsTest, ScanRegularFileHandsOverEveryByteInBoundedPieces) {
  TempDir tmp;
  std::string big(2 * 1024 * 1024 + 3, 'x');
  big[0] = '\0';
  tmp.write("big.log", big, 0640);
  tmp.write("empty", "");
  tmp.symlink("big.log", "link");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  tmp.mkdir("d");

  std::vector<std::string> pieces;
  auto collect = [&](std::string_view piece) { pieces.emplace_back(piece); };
  auto info = scanRegularFile(tmp / "big.log", collect);
  ASSERT_TRUE(info.has_value() && info->has_value());
  EXPECT_EQ((*info)->size, static_cast<std::int64_t>(big.size()));
  EXPECT_EQ((*info)->mode, 0640u);
  EXPECT_GT(pieces.size(), 2u);
  std::string joined;
  for (const std::string& p : pieces) {
    EXPECT_LE(p.size(), 1024u * 1024u);
    joined += p;
  }
  EXPECT_EQ(joined, big);

  pieces.clear();
  auto empty = scanRegularFile(tmp / "empty", collect);
  ASSERT_TRUE(empty.has_value() && empty->has_value());
  EXPECT_EQ((*empty)->size, 0);
  EXPECT_TRUE(pieces.empty());

  // Refused as readRegularFile refuses them: nothing handed over.
  for (const char* name : {"fifo", "d"}) {
    auto other = scanRegularFile(tmp / name, collect);
    ASSERT_TRUE(other.has_value()) << name;
    EXPECT_FALSE(other->has_value()) << name;
  }
  auto link = scanRegularFile(tmp / "link", collect);
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().message, "open " + (tmp / "link") + ": too many levels of symbolic links");
  EXPECT_TRUE(pieces.empty());
}

TEST(FsTest, OpenRegularFileAndCopyBytes) {
  TempDir tmp;
  std::string text(300000, 'a');
  text[7] = '\0';
  tmp.write("src", text);
  tmp.symlink("src", "link");
  tmp.mkdir("d");
  EXPECT_EQ(openRegularFile(tmp / "link").error().message,
            "open " + (tmp / "link") + ": too many levels of symbolic links");
  EXPECT_EQ(openRegularFile(tmp / "d").error().message,
            "read " + (tmp / "d") + ": not a regular file");

  // Between two files: exactly the bytes asked for, or the whole file when it
  // is shorter.
  for (const std::int64_t bytes :
       {std::int64_t{0}, std::int64_t{10}, std::int64_t{300000}, std::int64_t{400000}}) {
    SCOPED_TRACE(bytes);
    auto in = openRegularFile(tmp / "src");
    ASSERT_TRUE(in.has_value()) << in.error().message;
    const int out = ::open((tmp / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    bool readFailed = true;
    EXPECT_EQ(copyBytes(*in, out, bytes, readFailed), 0);
    EXPECT_FALSE(readFailed);
    ::close(*in);
    ::close(out);
    EXPECT_EQ(tmp.read("out"), text.substr(0, static_cast<std::size_t>(bytes)));
  }

  // Into a pipe the kernel copy is refused and the buffer takes over.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  tmp.write("small", "one\ntwo\n");
  auto in = openRegularFile(tmp / "small");
  ASSERT_TRUE(in.has_value());
  bool readFailed = true;
  EXPECT_EQ(copyBytes(*in, pipeFds[1], 100, readFailed), 0);
  EXPECT_FALSE(readFailed);
  ::close(*in);
  ::close(pipeFds[1]);
  char got[64];
  const ssize_t n = ::read(pipeFds[0], got, sizeof got);
  ::close(pipeFds[0]);
  EXPECT_EQ(std::string(got, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "one\ntwo\n");

  // A descriptor that cannot be read is reported as the reading side.
  const int writeOnly = ::open((tmp / "small").c_str(), O_WRONLY);
  const int out = ::open((tmp / "out").c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(writeOnly, 0);
  EXPECT_EQ(copyBytes(writeOnly, out, 5, readFailed), EBADF);
  EXPECT_TRUE(readFailed);
  ::close(writeOnly);
  ::close(out);
}

TEST(FsTest, WriteAllPartsKeepsOrderAcrossShortWrites) {
  // A pipe takes 64 KiB at a time, so the kernel cuts these writes short
  // inside a part and between parts; empty parts and more parts than one
  // call carries are in the table too.
  struct Case {
    const char* name;
    std::vector<std::string> parts;
  };
  std::vector<std::string> many;
  for (int i = 0; i < 150; ++i)
    many.push_back(std::string(static_cast<std::size_t>(i % 7), 'a' + i % 26));
  const std::vector<Case> cases = {
      {"none", {}},
      {"empty parts only", {"", ""}},
      {"head body tail", {"---\nid: x\n", "body text", "\n"}},
      {"parts larger than the pipe", {std::string(300000, 'x'), "", std::string(70000, 'y'), "z"}},
      {"more parts than one call", many},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string expected;
    for (const std::string& p : c.parts) expected += p;
    std::string got;
    std::thread reader([&] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        got.append(buf, static_cast<std::size_t>(n));
    });
    std::vector<std::string_view> views(c.parts.begin(), c.parts.end());
    EXPECT_EQ(writeAllParts(fds[1], views), 0) << c.name;
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(got, expected) << c.name;
  }
  EXPECT_EQ(writeAllParts(-1, std::vector<std::string_view>{"x"}), EBADF);
}

TEST(FsTest, StatDistinguishesLinksAndMissingPaths) {
  TempDir tmp;
  tmp.write("f", "abc", 0600);
  tmp.symlink("f", "link");

  const FileInfo l = lstatPath(tmp / "link").value();
  EXPECT_TRUE(l.exists);
  EXPECT_EQ(l.type, FileType::Symlink);
  const FileInfo s = statPath(tmp / "link").value();
  EXPECT_EQ(s.type, FileType::Regular);
  EXPECT_EQ(s.mode, 0600u);
  EXPECT_EQ(s.size, 3);
  EXPECT_GT(s.mtime.unixSeconds, 0);

  EXPECT_FALSE(lstatPath(tmp / "missing").value().exists);
  EXPECT_FALSE(statPath(tmp / "missing").value().exists);
  auto err = lstatPath(tmp / "f/x");
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message, "lstat " + (tmp / "f/x") + ": not a directory");
}

TEST(FsTest, ListDirSortsBytewiseAndNeverFollowsEntryLinks) {
  TempDir tmp;
  tmp.writeAll({{"b", ""}, {"B", ""}, {"a-b", ""}, {"\xc3\xa9", ""}, {"a", ""}});
  tmp.mkdir("dir");
  tmp.symlink("dir", "zlink");
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0644), 0);

  auto entries = listDir(tmp.path());
  ASSERT_TRUE(entries.has_value());
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"B", "a", "a-b", "b", "dir", "pipe", "zlink", "\xc3\xa9"}));
  EXPECT_EQ((*entries)[0].type, FileType::Regular);
  EXPECT_EQ((*entries)[4].type, FileType::Directory);
  EXPECT_EQ((*entries)[5].type, FileType::Other);
  EXPECT_EQ((*entries)[6].type, FileType::Symlink);

  // The listed directory itself may be a link unless the caller forbids it.
  EXPECT_TRUE(listDir(tmp / "zlink").has_value());
  auto noFollow = listDir(tmp / "zlink", /*followFinalLink=*/false);
  ASSERT_FALSE(noFollow.has_value());

  auto missing = listDir(tmp / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "open " + (tmp / "nope") + ": no such file or directory");
  auto file = listDir(tmp / "a");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message, "open " + (tmp / "a") + ": not a directory");
}

TEST(FsTest, IsWithinIsLexical) {
  struct Case {
    std::string root, path;
    bool want;
  };
  const std::vector<Case> cases = {
      {"/r", "/r", true},   {"/r", "/r/a/b", true},   {"/r/", "/r/a", true},
      {"/r", "/rx", false}, {"/r", "/r/../x", false}, {"/r", "/r/a/../../r/b", true},
      {"/r", "/", false},   {"/", "/anything", true}, {"a", "a/b", true},
      {".", "x/y", true},   {".", "../x", false},     {"/r/a", "/r", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root + " ~ " + c.path);
    EXPECT_EQ(isWithin(c.root, c.path), c.want);
  }
}

TEST(FsTest, ResolveLinkWithinChecksTheFinalTarget) {
  TempDir tmp;
  tmp.write("root/in.txt", "in", 0755);
  tmp.write("outside.txt", "out");
  tmp.symlink("in.txt", "root/good");
  tmp.symlink("good", "root/chain");  // a link to a link inside
  tmp.symlink("../outside.txt", "root/escape");
  tmp.symlink("sub/../../outside.txt", "root/sneaky");
  tmp.mkdir("root/sub");
  tmp.symlink("nowhere", "root/dangling");
  // The root itself reached through a link: containment uses its real path.
  tmp.symlink("root", "alias");
  const std::string realRoot = resolved(tmp / "alias");

  for (const char* name : {"good", "chain"}) {
    SCOPED_TRACE(name);
    auto r = resolveLinkWithin(realRoot, tmp / (std::string("alias/") + name));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->path, realRoot + "/in.txt");
    EXPECT_EQ((*r)->info.type, FileType::Regular);
    EXPECT_EQ((*r)->info.mode, 0755u);
  }
  for (const char* name : {"escape", "sneaky"}) {
    SCOPED_TRACE(name);
    auto r = resolveLinkWithin(realRoot, tmp / (std::string("root/") + name));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
  }
  auto dangling = resolveLinkWithin(realRoot, tmp / "root/dangling");
  ASSERT_FALSE(dangling.has_value());
  EXPECT_EQ(dangling.error().message,
            "realpath " + (tmp / "root/dangling") + ": no such file or directory");
}

}  // namespace
}  // namespace ostrivel::base
