# The libFuzzer harnesses of fuzz/ in the test binary, with their entry points
# renamed (cmake/fuzz_entries.cmake), so no fuzzer runtime is needed;
# tests/fuzz/replay_test.cpp replays tests/fixtures/fuzz-regressions/<name>/
# and a few seeds through each. This keeps the harnesses compiling with the
# test build's compiler and warnings.

include(${CMAKE_SOURCE_DIR}/cmake/fuzz_entries.cmake)
add_library(ostrivel_fuzz_replay OBJECT ${OSTRIVEL_FUZZ_ENTRY_SOURCES})
target_include_directories(ostrivel_fuzz_replay PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
target_link_libraries(ostrivel_fuzz_replay PRIVATE ostrivel_core ostrivel_warnings
  ostrivel_settings)
target_sources(ostrivel_tests PRIVATE $<TARGET_OBJECTS:ostrivel_fuzz_replay>)
target_include_directories(ostrivel_tests PRIVATE ${CMAKE_SOURCE_DIR}/fuzz
  ${OSTRIVEL_FUZZ_GENERATED_DIR})
