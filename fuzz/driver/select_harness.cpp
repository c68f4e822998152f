// The entry points of the one fuzzing binary: it runs the harness it is
// called by, `fuzz_<name>` (a link to the binary) for fuzz/<name>.cpp, or
// the one OSTRIVEL_FUZZ_HARNESS names.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// The harness list is expanded twice, first into declarations of the harness functions and then
// into a table pairing each name with its function. libFuzzer calls the initializer once before it
// runs inputs. That call looks the name up and leaves the function in a global pointer, through
// which later inputs go without another lookup.
#define OSTRIVEL_FUZZ_HARNESS(name) \
  extern "C" int ostrivelFuzz_##name(const std::uint8_t* data, std::size_t size);
#include "fuzz_harnesses.inc"
#undef OSTRIVEL_FUZZ_HARNESS

namespace {

using EntryPoint = int (*)(const std::uint8_t*, std::size_t);

struct Harness {
  std::string_view name;
  EntryPoint run;
};

// An entry `feed` in the list becomes {"feed", ostrivelFuzz_feed}.
constexpr Harness kHarnesses[] = {
#define OSTRIVEL_FUZZ_HARNESS(name) {#name, ostrivelFuzz_##name},
#include "fuzz_harnesses.inc"
#undef OSTRIVEL_FUZZ_HARNESS
};

EntryPoint chosen = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  std::string_view name;
  // A non-empty variable wins over the program name; an empty one counts as unset.
  if (const char* env = std::getenv("OSTRIVEL_FUZZ_HARNESS"); env != nullptr && *env != '\0') {
    name = env;
  } else if (*argc > 0) {
    name = (*argv)[0];
    // "/out/fuzz_feed" becomes "fuzz_feed", then "feed".
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
      name.remove_prefix(slash + 1);
    }
    if (name.starts_with("fuzz_")) name.remove_prefix(5);
  }
  for (const Harness& h : kHarnesses) {
    if (h.name == name) chosen = h.run;
  }
  if (chosen == nullptr) {
    std::fprintf(stderr, "no harness \"%.*s\": run this binary as fuzz_<name> or with "
                 "OSTRIVEL_FUZZ_HARNESS=<name>, one of:\n", static_cast<int>(name.size()),
                 name.data());
    for (const Harness& h : kHarnesses) {
      std::fprintf(stderr, "  %.*s\n", static_cast<int>(h.name.size()), h.name.data());
    }
    // Stopping here means `chosen` is never null when inputs start.
    std::exit(2);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return chosen(data, size);
}
