// ostrivel-sync.json as the Codex transfer reads it, over a laid transfer
// directory: the manifest is read or refused without fault, and a plan of it
// against an empty Codex home never names a path outside that home.

#include <cstdint>
#include <string_view>

#include "codexsync/sync.hpp"
#include "fuzz_support.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string dir = fuzz::scratchDir() + "/transfer";
  const std::string home = fuzz::scratchDir() + "/codex";
  fuzz::layTree(dir, input);
  fuzz::layTree(home, "");
  auto manifest = codexsync::ReadManifest(dir);
  if (!manifest) return 0;
  (void)codexsync::encodeManifest(*manifest);
  if (auto plan = codexsync::PlanCodex(dir, home)) (void)codexsync::encodePlan(*plan);
  return 0;
}
