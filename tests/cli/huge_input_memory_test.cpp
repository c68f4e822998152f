// Peak memory of the real binary on one huge input: a reader holds a large
// file's text once, cut down to the item's body in place, and a source's JSON
// answer is read without building it as a document. Each case is measured
// against the same run with the input a few bytes long, so that what the
// process needs anyway (and the sanitizer's share) drops out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/python.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

constexpr std::size_t kHugeBytes = std::size_t{8} << 20;

// The peak resident set, in bytes, of the binary run on `args` with HOME at
// `home` and the extra `env` ("NAME=value"); -1 when it did not exit 0. A
// small python3 starts it: the peak a parent sees of its child includes what
// the child had before its exec, a copy of the parent, and this test's
// process is far larger than what it measures.
long long peakRss(const TempDir& dir, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {}) {
  // The sanitizer's quarantine keeps freed memory resident: without it, what
  // is freed counts as it does in a build without the sanitizer.
  std::vector<std::string> argv = {dir.path(), "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back("--");
  argv.push_back(ostrivelBinary().path);
  argv.insert(argv.end(), args.begin(), args.end());
  const nlohmann::json got = runPythonJson(dir,
                                           "import json, os, resource, subprocess, sys\n"
                                           "cut = sys.argv.index('--')\n"
                                           "env = dict(os.environ, HOME=sys.argv[1])\n"
                                           "env.update(e.split('=', 1) for e in sys.argv[2:cut])\n"
                                           "r = subprocess.run(sys.argv[cut + 1:], env=env,\n"
                                           "                   stdout=subprocess.DEVNULL,\n"
                                           "                   stderr=subprocess.DEVNULL)\n"
                                           "peak = resource.getrusage(resource.RUSAGE_CHILDREN)\n"
                                           "print(json.dumps({'rc': r.returncode,\n"
                                           "                  'kib': peak.ru_maxrss}))\n",
                                           argv, "peak.py");
  if (!got.is_object() || got["rc"] != 0) return -1;
  return got["kib"].get<long long>() * 1024;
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
      {"cline", ".clinerules/mem-project-huge.md", "# huge\n\n"},
      {"continue", "prompts/skill-huge.md", "# huge\n\n"},
  };
  const std::string huge = lines(kHugeBytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.file);
    TempDir dir;
    dir.write(std::string("small/") + c.file, std::string(c.head) + "Say why.\n");
    dir.write(std::string("huge/") + c.file, c.head + huge);
    const long long small =
        peakRss(dir, {"export", "--from", c.tool, "--root", dir / "small", "--out",
                      dir / "small.json"});
    const long long big = peakRss(
        dir, {"export", "--from", c.tool, "--root", dir / "huge", "--out", dir / "huge.json"});
    ASSERT_GT(small, 0);
    ASSERT_GT(big, 0);
    // One copy of the text and a margin for the sanitizer's shadow; a second
    // copy of the body would be twice the item.
      EXPECT_LE(static_cast<double>(big - small), 1.4 * static_cast<double>(kHugeBytes))
        << "peak " << big / (1 << 20) << " MiB, small home " << small / (1 << 20) << " MiB";
  }
}

TEST(HugeInputMemory, AGitHubAnswerOfMillionsOfItemsIsNeverADocument) {
  // 128 KiB of empty repository records: as a document, each "{}" of
  // three bytes costs a node and a map, and each a record of its own.
  std::string many = "[";
  while (many.size() < (std::size_t{128} << 10)) many += "{},";
  many.back() = ']';
  HttpFixtureServer server;
  server.route("/users/big", jsonReply(R"({"login":"big"})"));
  server.route("/users/big/repos?per_page=100&type=owner&sort=updated", jsonReply(many));
  server.route("/users/small", jsonReply(R"({"login":"small"})"));
  server.route("/users/small/repos?per_page=100&type=owner&sort=updated", jsonReply("[{}]"));
  for (const char* user : {"big", "small"}) {
    server.route(std::string("/repos//commits?author=") + user + "&per_page=30",
                 jsonReply("[]"));
    server.route(std::string("/search/issues?q=author:") + user +
                     "+type:pr&sort=created&order=desc&per_page=25",
                 jsonReply(R"({"items":[]})"));
  }
  TempDir dir;
  const std::string url = "OSTRIVEL_GITHUB_API_URL=" + server.url();
  const long long small =
      peakRss(dir, {"bootstrap", "--github", "small", "--out", dir / "small.json"}, {url});
  const long long big =
      peakRss(dir, {"bootstrap", "--github", "big", "--out", dir / "big.json"}, {url});
  ASSERT_GT(small, 0);
  ASSERT_GT(big, 0);
  // A few times the answer, the body and its buffers; as a document it was
  // two hundred times.
  EXPECT_LE(static_cast<double>(big - small), 32.0 * static_cast<double>(many.size()))
      << "peak " << big / (1 << 20) << " MiB, small answer " << small / (1 << 20) << " MiB";
}

}  // namespace
}  // namespace ostrivel::testing
