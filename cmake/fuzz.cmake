# libFuzzer harnesses, one per file in fuzz/ (fuzz_<name> from fuzz/<name>.cpp).
# Needs clang (scripts/fuzz configures with clang-19): the core library and the
# harnesses are built with coverage for the fuzzer and with AddressSanitizer
# and UndefinedBehaviorSanitizer, so a fault stops the run with its input.

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "OSTRIVEL_FUZZ needs clang (scripts/fuzz uses clang++-19)")
endif()

set(OSTRIVEL_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined
  -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
target_compile_options(ostrivel_settings INTERFACE ${OSTRIVEL_FUZZ_FLAGS})
target_link_options(ostrivel_settings INTERFACE -fsanitize=address,undefined)

file(GLOB OSTRIVEL_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
add_custom_target(ostrivel_fuzzers)
foreach(src ${OSTRIVEL_FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(fuzz_${name} ${src})
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
  target_link_libraries(fuzz_${name} PRIVATE ostrivel_core ostrivel_settings)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(ostrivel_fuzzers fuzz_${name})
endforeach()
