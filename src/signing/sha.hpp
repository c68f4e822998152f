#pragma once

// SHA-256 digests as the signature records carry them.

#include <string>
#include <string_view>

namespace ostrivel::signing {

// SHA-256 of `data` as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256Hex(std::string_view data);

}  // namespace ostrivel::signing
