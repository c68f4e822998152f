// Peak memory of the real binary on one huge input: a reader holds a large
// file's text once, cut down to the item's body in place, and a source's JSON
// answer is read without building it as a document. Each case is measured
// against the same run with the input a few bytes long, so that what the
// process needs anyway (and the sanitizer's share) drops out.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

constexpr std::size_t kHugeBytes = std::size_t{64} << 20;

// The peak resident set, in bytes, of the binary run on `args` with HOME at
// `home` and the extra `env`; -1 when it did not exit 0.
long long peakRss(const std::vector<std::string>& args, const std::string& home,
                  const std::vector<std::string>& env = {}) {
  const std::string bin = ostrivelBinary().path;
  // Everything the child needs is made before the fork: the test's server
  // runs on a thread of its own.
  std::vector<std::string> envText = {"HOME=" + home};
  envText.insert(envText.end(), env.begin(), env.end());
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("HOME=")) envText.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText = {bin};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execve(bin.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(null);
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<long long>(usage.ru_maxrss) * 1024;
}

// `bytes` bytes of text lines.
std::string lines(std::size_t bytes) {
  static constexpr std::string_view kLine =
      "Prefer small diffs with a test that shows the change, and say why.\n";
  std::string out;
  out.reserve(bytes);
  while (out.size() + kLine.size() <= bytes) out += kLine;
  out.append(bytes - out.size(), 'x');
  return out;
}

TEST(HugeInputMemory, AReaderHoldsAHugeItemOnce) {
  struct Case {
    const char* tool;
    const char* file;
    const char* head;
  };
  const Case cases[] = {
      {"codex", "memories/huge.md", "---\nname: huge\n---\n"},
      {"codex", "prompts/cmd-huge.md", "# /huge\n\n"},
      {"cline", ".clinerules/mem-project-huge.md", "# huge\n\n"},
      {"roo", ".roo/rules/style.md", ""},
      {"continue", "rules/mem-project-huge.md", ""},
      {"cursor", ".cursor/rules/mem-project-huge.mdc", "---\nname: huge\n---\n"},
  };
  const std::string huge = lines(kHugeBytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.file);
    TempDir dir;
    dir.write(std::string("small/") + c.file, std::string(c.head) + "Say why.\n");
    dir.write(std::string("huge/") + c.file, c.head + huge);
    const long long small = peakRss(
        {"export", "--from", c.tool, "--root", dir / "small", "--out", dir / "small.json"},
        dir.path());
    const long long big = peakRss(
        {"export", "--from", c.tool, "--root", dir / "huge", "--out", dir / "huge.json"},
        dir.path());
    ASSERT_GT(small, 0);
    ASSERT_GT(big, 0);
    // One copy of the text and a margin for the sanitizer's shadow; a second
    // copy of the body would be twice the item.
    EXPECT_LE(static_cast<double>(big - small), 1.4 * static_cast<double>(kHugeBytes))
        << "peak " << big / (1 << 20) << " MiB, small home " << small / (1 << 20) << " MiB";
  }
}

TEST(HugeInputMemory, AGitHubAnswerOfMillionsOfItemsIsNeverADocument) {
  // 15 MiB of empty repository records, under the answer limit of 16 MiB:
  // as a document, each "{}" of three bytes costs a node and a map.
  std::string many = "[";
  while (many.size() < (std::size_t{15} << 20)) many += "{},";
  many.back() = ']';
  HttpFixtureServer server;
  server.route("/users/big", jsonReply(R"({"login":"big"})"));
  server.route("/users/big/repos?per_page=100&type=owner&sort=updated", jsonReply(many));
  server.route("/users/small", jsonReply(R"({"login":"small"})"));
  server.route("/users/small/repos?per_page=100&type=owner&sort=updated", jsonReply("[{}]"));
  for (const char* user : {"big", "small"}) {
    server.route(std::string("/repos/") + user + "//commits?author=" + user + "&per_page=30",
                 jsonReply("[]"));
    server.route(std::string("/search/issues?q=author:") + user +
                     "+type:pr&sort=created&order=desc&per_page=25",
                 jsonReply(R"({"items":[]})"));
  }
  TempDir dir;
  const std::string url = "OSTRIVEL_GITHUB_API_URL=" + server.url();
  const long long small = peakRss({"bootstrap", "--github", "small", "--out", dir / "small.json"},
                                  dir.path(), {url});
  const long long big =
      peakRss({"bootstrap", "--github", "big", "--out", dir / "big.json"}, dir.path(), {url});
  ASSERT_GT(small, 0);
  ASSERT_GT(big, 0);
  EXPECT_LE(static_cast<double>(big - small), 8.0 * static_cast<double>(many.size()))
      << "peak " << big / (1 << 20) << " MiB, small answer " << small / (1 << 20) << " MiB";
}

}  // namespace
}  // namespace ostrivel::testing
