#pragma once

// The passphrase word list: the EFF short word list no. 1 in its published
// order, compiled in from data/wordlist.txt (cmake/embed_wordlist.cmake), so
// the program needs no data file wherever it runs.

#include <span>
#include <string_view>

namespace ostrivel::transfer {

// Every word of the list as published, "-" words included.
[[nodiscard]] std::span<const std::string_view> publishedWordList();

}  // namespace ostrivel::transfer
