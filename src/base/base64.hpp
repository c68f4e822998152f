#pragma once

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks), through
// OpenSSL's EVP block coders. Bundle files carry the bytes of a file that is
// not valid UTF-8 this way, since a JSON text can only carry characters.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace ostrivel::base {

// Appends the base64 form of `bytes` to `out`.
void appendBase64(std::string& out, std::string_view bytes);

[[nodiscard]] std::string encodeBase64(std::string_view bytes);

// The bytes that `text` encodes. Only the canonical layout is accepted: the
// alphabet's characters in groups of four, "=" only as the padding of the
// last group, no white space or line breaks. Error: "illegal base64 data at
// input byte <n>", with the offset of the first byte that does not fit.
[[nodiscard]] Result<std::string> decodeBase64(std::string_view text);

// `decodeBase64` of `text` with its line feeds and carriage returns left out
// wherever they stand, as in wrapped or hand-edited texts (key files, pasted
// keys); padding is still required. The offset in an error counts the bytes
// of `text` itself, line breaks included.
[[nodiscard]] Result<std::string> decodeBase64IgnoringLineBreaks(std::string_view text);

}  // namespace ostrivel::base
