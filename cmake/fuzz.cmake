# libFuzzer harnesses, one per file in fuzz/ (run as fuzz_<name>, from fuzz/<name>.cpp).
# Needs clang (scripts/fuzz configures with clang-19): the core library and the
# harnesses are built with coverage for the fuzzer and with AddressSanitizer
# and UndefinedBehaviorSanitizer, so a fault stops the run with its input.
# Built to be cheap, since CI builds it on every run: -O1 (the sanitizers'
# usual level) and no debug information (a report names the functions; the
# input replays under the test build for the lines), only the sources the
# harnesses can reach (ostrivel_fuzz_core below), and, with OSTRIVEL_FUZZ_PCH,
# the standard, fmt and JSON headers that nearly every source includes
# precompiled once. Use the Debug build type so assertions stay on.

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "OSTRIVEL_FUZZ needs clang (scripts/fuzz uses clang++-19)")
endif()

option(OSTRIVEL_FUZZ_PCH "Precompile the common headers for the fuzz build" ON)

# After the build type's flags, so these win.
set(OSTRIVEL_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined
  -fno-sanitize-recover=undefined -fno-omit-frame-pointer -O1 -g0)
target_compile_options(ostrivel_settings INTERFACE ${OSTRIVEL_FUZZ_FLAGS})
target_link_options(ostrivel_settings INTERFACE -fsanitize=address,undefined)

# The core library without the front end (src/cli/, of which the harnesses
# call only the project MCP scanner and `info`, with the flag parser and the
# bundle file reader it uses) and the doctor, which only the front end uses.
# When a harness fails to link for a symbol of one of these, take its
# directory off the list or add its file below.
set(OSTRIVEL_FUZZ_UNREACHED "/src/(cli|doctor)/")
get_target_property(OSTRIVEL_FUZZ_CORE_SOURCES ostrivel_core SOURCES)
list(FILTER OSTRIVEL_FUZZ_CORE_SOURCES EXCLUDE REGEX "${OSTRIVEL_FUZZ_UNREACHED}")
add_library(ostrivel_fuzz_core STATIC ${OSTRIVEL_FUZZ_CORE_SOURCES}
  ${CMAKE_SOURCE_DIR}/src/cli/project_mcp.cpp ${CMAKE_SOURCE_DIR}/src/cli/info.cpp
  ${CMAKE_SOURCE_DIR}/src/cli/flags.cpp ${CMAKE_SOURCE_DIR}/src/cli/bundle_file.cpp)
foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES INCLUDE_DIRECTORIES
    INTERFACE_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS)
  get_target_property(value ostrivel_core ${prop})
  if(value)
    set_property(TARGET ostrivel_fuzz_core PROPERTY ${prop} "${value}")
  endif()
endforeach()
if(OSTRIVEL_FUZZ_PCH)
  target_precompile_headers(ostrivel_fuzz_core PRIVATE
    <algorithm> <cstdint> <expected> <filesystem> <functional> <map> <memory> <optional>
    <string> <string_view> <utility> <vector> <fmt/format.h> <nlohmann/json.hpp>)
endif()

# One libFuzzer binary holds every harness (cmake/fuzz_entries.cmake) and runs
# the one it is called by: build/fuzz/fuzz_<name> is a link to it, so each
# harness is still run, and a crash reproduced, as its own program, while the
# build compiles and links the harnesses once.
include(${CMAKE_SOURCE_DIR}/cmake/fuzz_entries.cmake)
add_executable(ostrivel_fuzzer ${OSTRIVEL_FUZZ_ENTRY_SOURCES}
  ${CMAKE_SOURCE_DIR}/fuzz/driver/select_harness.cpp)
target_include_directories(ostrivel_fuzzer PRIVATE ${CMAKE_SOURCE_DIR}/fuzz
  ${OSTRIVEL_FUZZ_GENERATED_DIR})
target_link_libraries(ostrivel_fuzzer PRIVATE ostrivel_fuzz_core ostrivel_settings)
if(OSTRIVEL_FUZZ_PCH)
  target_precompile_headers(ostrivel_fuzzer REUSE_FROM ostrivel_fuzz_core)
endif()
target_link_options(ostrivel_fuzzer PRIVATE -fsanitize=fuzzer)
set(ostrivel_fuzz_links "")
foreach(name ${OSTRIVEL_FUZZ_NAMES})
  list(APPEND ostrivel_fuzz_links COMMAND ln -sfn ostrivel_fuzzer fuzz_${name})
endforeach()
add_custom_command(TARGET ostrivel_fuzzer POST_BUILD ${ostrivel_fuzz_links}
  WORKING_DIRECTORY $<TARGET_FILE_DIR:ostrivel_fuzzer> VERBATIM)
add_custom_target(ostrivel_fuzzers DEPENDS ostrivel_fuzzer)
