# Turns the passphrase word list (one word a line) into a C++ source file, so
# the program carries it and needs no data file at run time.
#   cmake -DIN=<wordlist.txt> -DOUT=<generated.cpp> -P embed_wordlist.cmake
# Every line must be a lower-case word (letters and "-"); anything else fails
# the build rather than ship a list the passphrases cannot be trusted to.

file(STRINGS "${IN}" words)
list(LENGTH words count)
if(count EQUAL 0)
  message(FATAL_ERROR "${IN}: no words")
endif()
set(body "")
foreach(word IN LISTS words)
  if(NOT word MATCHES "^[a-z-]+$")
    message(FATAL_ERROR "${IN}: not a lower-case word: '${word}'")
  endif()
  string(APPEND body "    \"${word}\",\n")
endforeach()
file(WRITE "${OUT}"
"// Generated from data/wordlist.txt by cmake/embed_wordlist.cmake; do not edit.\n"
"#include \"transfer/wordlist.hpp\"\n\n"
"namespace ostrivel::transfer {\n"
"namespace {\n"
"constexpr std::string_view kWords[] = {\n${body}};\n"
"}  // namespace\n\n"
"std::span<const std::string_view> publishedWordList() { return kWords; }\n\n"
"}  // namespace ostrivel::transfer\n")
