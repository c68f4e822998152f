#pragma once

#include <string_view>

namespace ostrivel::cli {

// The program's version, fixed at build time: printed by the version words,
// reported by the doctor and sent in the preview probe's User-Agent.
inline constexpr std::string_view programVersion = "latest-20260911";

}  // namespace ostrivel::cli
