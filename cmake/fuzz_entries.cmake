# The harnesses of fuzz/ (fuzz/<name>.cpp, each defining LLVMFuzzerTestOneInput)
# as sources that can share one binary: for each harness a generated file that
# includes it with its entry point renamed to ostrivelFuzz_<name>, and
# fuzz_harnesses.inc, one OSTRIVEL_FUZZ_HARNESS(<name>) line per harness, for
# the code that calls them by name. The harnesses' own helpers therefore need
# names of their own across fuzz/.
#
# Sets OSTRIVEL_FUZZ_ENTRY_SOURCES (the generated files), OSTRIVEL_FUZZ_NAMES
# and OSTRIVEL_FUZZ_GENERATED_DIR (holding fuzz_harnesses.inc).

include_guard(GLOBAL)

file(GLOB OSTRIVEL_FUZZ_HARNESS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
list(SORT OSTRIVEL_FUZZ_HARNESS_SOURCES)
set(OSTRIVEL_FUZZ_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated/fuzz)
set(OSTRIVEL_FUZZ_ENTRY_SOURCES "")
set(OSTRIVEL_FUZZ_NAMES "")
set(ostrivel_fuzz_harness_list "")
foreach(src ${OSTRIVEL_FUZZ_HARNESS_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  set(entry ${OSTRIVEL_FUZZ_GENERATED_DIR}/entry_${name}.cpp)
  # Rewritten only when the text changes, so a re-run of cmake rebuilds nothing.
  file(CONFIGURE OUTPUT ${entry} CONTENT
    "#define LLVMFuzzerTestOneInput ostrivelFuzz_${name}\n#include \"${src}\"\n#undef LLVMFuzzerTestOneInput\n")
  list(APPEND OSTRIVEL_FUZZ_ENTRY_SOURCES ${entry})
  list(APPEND OSTRIVEL_FUZZ_NAMES ${name})
  string(APPEND ostrivel_fuzz_harness_list "OSTRIVEL_FUZZ_HARNESS(${name})\n")
endforeach()
file(CONFIGURE OUTPUT ${OSTRIVEL_FUZZ_GENERATED_DIR}/fuzz_harnesses.inc
  CONTENT "${ostrivel_fuzz_harness_list}")
