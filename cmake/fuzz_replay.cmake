# The libFuzzer harnesses of fuzz/ in the test binary: each fuzz/<name>.cpp is
# compiled with its entry point renamed to ostrivelFuzz_<name> (so the entry
# points do not collide and no fuzzer runtime is needed), and
# fuzz_harnesses.inc lists them for tests/fuzz/replay_test.cpp, which replays
# tests/fixtures/fuzz-regressions/<name>/ and a few seeds through each. This
# keeps the harnesses compiling with the test build's compiler and warnings.

file(GLOB OSTRIVEL_FUZZ_REPLAY_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
set(OSTRIVEL_FUZZ_HARNESS_LIST "")
foreach(src ${OSTRIVEL_FUZZ_REPLAY_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_library(ostrivel_fuzz_replay_${name} OBJECT ${src})
  target_compile_definitions(ostrivel_fuzz_replay_${name} PRIVATE
    LLVMFuzzerTestOneInput=ostrivelFuzz_${name})
  target_include_directories(ostrivel_fuzz_replay_${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
  target_link_libraries(ostrivel_fuzz_replay_${name} PRIVATE ostrivel_core ostrivel_warnings
    ostrivel_settings)
  target_sources(ostrivel_tests PRIVATE $<TARGET_OBJECTS:ostrivel_fuzz_replay_${name}>)
  string(APPEND OSTRIVEL_FUZZ_HARNESS_LIST "OSTRIVEL_FUZZ_HARNESS(${name})\n")
endforeach()
# Rewritten only when the list changes, so a re-run of cmake rebuilds nothing.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/fuzz/fuzz_harnesses.inc
  CONTENT "${OSTRIVEL_FUZZ_HARNESS_LIST}")
target_include_directories(ostrivel_tests PRIVATE ${CMAKE_SOURCE_DIR}/fuzz
  ${CMAKE_BINARY_DIR}/generated/fuzz)
