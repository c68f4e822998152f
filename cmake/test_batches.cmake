# Registers the tests of a GoogleTest binary with CTest in batches: the tests
# of one suite, up to OSTRIVEL_TEST_BATCH of them, run in one process. A
# sanitized test binary takes most of a second to start, and the suite has
# well over a thousand tests; started once per batch instead of once per
# test, the run needs a fraction of that. A failing batch's output names the
# tests that failed; `ostrivel_tests --gtest_filter=...` runs one alone.
#
# ostrivel_add_test_batches(TARGET BATCH_SIZE) lists the tests after every
# build of TARGET (cmake/list_test_batches.cmake) and has CTest read the
# batches from that list.

function(ostrivel_add_test_batches target batch)
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_batches.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_batches_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
      -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
      -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
      -D "BATCH_SIZE=${batch}"
      -D "OUT=${list_file}"
      -P "${CMAKE_SOURCE_DIR}/cmake/list_test_batches.cmake"
    BYPRODUCTS "${list_file}"
    VERBATIM)
  file(WRITE "${include_file}"
    "if(EXISTS \"${list_file}\")\n"
    "  include(\"${list_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
