// The libFuzzer harnesses of fuzz/, built into this binary with their entry
// points renamed (ostrivelFuzz_<harness>), replayed over the inputs a fuzz run
// once crashed on (tests/fixtures/fuzz-regressions/<harness>/), the made-up
// seeds of fuzz/seeds/<harness>/ and a few of the fixture files the harness
// is seeded with, so those inputs stay covered by the g++ build and the
// harnesses' own checks run on real inputs. Each input runs in a child
// process: a harness check or a sanitizer aborts, and the failure names the
// input and gives it in base64.

#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "fuzz_support.hpp"
#include "support/files.hpp"

#define OSTRIVEL_FUZZ_HARNESS(name) \
  extern "C" int ostrivelFuzz_##name(const std::uint8_t* data, std::size_t size);
#include "fuzz_harnesses.inc"
#undef OSTRIVEL_FUZZ_HARNESS

namespace ostrivel {
namespace {

namespace fs = std::filesystem;

using FuzzEntryPoint = int (*)(const std::uint8_t*, std::size_t);

struct FuzzHarness {
  const char* name;
  FuzzEntryPoint run;
};

void PrintTo(const FuzzHarness& h, std::ostream* os) {
  *os << h.name;
}

constexpr FuzzHarness kFuzzHarnesses[] = {
#define OSTRIVEL_FUZZ_HARNESS(name) {#name, ostrivelFuzz_##name},
#include "fuzz_harnesses.inc"
#undef OSTRIVEL_FUZZ_HARNESS
};

// How many of a harness's fixture seeds are replayed: a spread of the sorted
// list, enough to run its checks on real inputs without replaying the corpus.
constexpr std::size_t kFuzzSeedSample = 4;
// Seeds above this size are left to the fuzz run, as scripts/fuzz does.
constexpr std::uintmax_t kMaxFuzzSeedSize = 64 * 1024;
// Inputs up to this size are shown in base64 when they fail.
constexpr std::size_t kShownFuzzInputSize = 8 * 1024;

const fs::path kFuzzSourceDir = OSTRIVEL_SOURCE_DIR;
const fs::path kFuzzFixturesDir = OSTRIVEL_FIXTURES;

std::vector<fs::path> replayInputsIn(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().filename() != "README") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The fixture files fuzz/seeds.txt gives `harness`, sorted.
std::vector<fs::path> fixtureFuzzSeeds(std::string_view harness) {
  std::ifstream rules(kFuzzSourceDir / "fuzz" / "seeds.txt");
  std::vector<fs::path> out;
  std::string line;
  while (std::getline(rules, line)) {
    std::istringstream fields(line);
    std::string name, dir, pattern;
    if (!(fields >> name >> dir >> pattern) || name.starts_with('#') || name != harness) continue;
    for (const auto& f : replayInputsIn(kFuzzFixturesDir / dir)) {
      if (::fnmatch(pattern.c_str(), f.filename().c_str(), 0) == 0 &&
          fs::file_size(f) <= kMaxFuzzSeedSize) {
        out.push_back(f);
      }
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<fs::path> sampledFuzzSeeds(const std::vector<fs::path>& all) {
  if (all.size() <= kFuzzSeedSample) return all;
  std::vector<fs::path> out;
  for (std::size_t i = 0; i < kFuzzSeedSample; ++i)
    out.push_back(all[i * all.size() / kFuzzSeedSample]);
  return out;
}

// Runs `run` over `bytes` in a child; the child's wait status, or -1 when
// no child could be made.
int replayInChild(FuzzEntryPoint run, const std::string& bytes) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::_Exit(0);
  }
  int status = -1;
  if (pid > 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The child cannot clean up after itself when it aborts.
    std::error_code ec;
    fs::remove_all(fuzz::scratchDirOf(pid), ec);
  }
  return status;
}

std::string describeWaitStatus(int status) {
  if (status == -1) return "fork failed";
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

class FuzzReplay : public ::testing::TestWithParam<FuzzHarness> {};

TEST_P(FuzzReplay, RegressionsAndSeedsRunClean) {
  const std::string name = GetParam().name;
  std::vector<fs::path> inputs = replayInputsIn(kFuzzFixturesDir / "fuzz-regressions" / name);
  for (const auto& f : replayInputsIn(kFuzzSourceDir / "fuzz" / "seeds" / name))
    inputs.push_back(f);
  for (const auto& f : sampledFuzzSeeds(fixtureFuzzSeeds(name))) inputs.push_back(f);
  ASSERT_FALSE(inputs.empty()) << "no input to replay for harness " << name;

  for (const auto& input : inputs) {
    const std::string bytes = testing::readFile(input);
    const int status = replayInChild(GetParam().run, bytes);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
    std::string shown = bytes.size() <= kShownFuzzInputSize
                            ? "input (base64): " + base::encodeBase64(bytes)
                            : "input of " + std::to_string(bytes.size()) + " bytes";
    ADD_FAILURE() << "harness " << name << " failed on " << input.string() << " ("
                  << describeWaitStatus(status) << ")\n"
                  << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzReplay, ::testing::ValuesIn(kFuzzHarnesses),
                         [](const ::testing::TestParamInfo<FuzzHarness>& p) {
                           return std::string(p.param.name);
                         });

// A directory of regressions under a name that is no harness would never be
// replayed.
TEST(FuzzRegressions, EveryDirectoryNamesAHarness) {
  const fs::path root = kFuzzFixturesDir / "fuzz-regressions";
  ASSERT_TRUE(fs::is_directory(root));
  for (const auto& e : fs::directory_iterator(root)) {
    if (!e.is_directory()) continue;
    const std::string dir = e.path().filename().string();
    const bool known = std::any_of(std::begin(kFuzzHarnesses), std::end(kFuzzHarnesses),
                                   [&](const FuzzHarness& h) { return dir == h.name; });
    EXPECT_TRUE(known) << "tests/fixtures/fuzz-regressions/" << dir << " names no harness in fuzz/";
  }
}

}  // namespace
}  // namespace ostrivel
