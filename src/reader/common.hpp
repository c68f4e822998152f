#pragma once

// Small helpers that several readers share.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ostrivel::reader {

// The first non-empty text of `texts`, else "".
[[nodiscard]] std::string firstNonEmpty(std::initializer_list<std::string_view> texts);

// Whether `content` holds a NUL byte in its first 4096 bytes.
[[nodiscard]] bool looksBinary(std::string_view content);

// "exec" when any of the three execute bits of `mode` is set, else "".
[[nodiscard]] std::string modeString(std::uint32_t mode);

}  // namespace ostrivel::reader
