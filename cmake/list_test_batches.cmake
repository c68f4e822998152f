# Run by cmake/test_batches.cmake after each build of the test binary: lists
# its tests (--gtest_list_tests) and writes OUT, one add_test per batch of at
# most BATCH_SIZE tests. A suite of more tests is cut into batches of its own;
# smaller suites that follow one another share a batch, so that the binary is
# not started once for each suite of one or two tests. Disabled tests are
# left out, as a plain run of the binary leaves them out.

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result
  TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}")
endif()

set(content "")
set(batch "")        # the filters of the batch being gathered
set(count 0)         # its number of tests
set(first "")        # the suite it starts with
set(last "")         # the suite it ends with
set(numbered 0)      # batches named after `first` so far
set(suite "")
set(suite_tests "")  # the tests of the suite being read

# Writes the batch gathered so far, if any.
macro(flush_batch)
  if(count GREATER 0)
    if(first STREQUAL last)
      set(label "${first}*")
    else()
      set(label "${first}*..${last}*")
    endif()
    math(EXPR numbered "${numbered} + 1")
    string(JOIN ":" filter ${batch})
    string(APPEND content
      "add_test([==[${label} #${numbered}]==] \"${TEST_EXECUTABLE}\" [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${label} #${numbered}]==] PROPERTIES"
      " WORKING_DIRECTORY \"${TEST_WORKING_DIR}\" ENVIRONMENT TZ=UTC)\n")
    set(batch "")
    set(count 0)
    set(first "")
  endif()
endmacro()

# Adds the suite just read: whole to the batch when it fits there, else in
# batches of its own.
macro(add_suite)
  list(LENGTH suite_tests n)
  if(n GREATER 0)
    math(EXPR room "${BATCH_SIZE} - ${count}")
    if(n GREATER room)
      flush_batch()
    endif()
    if(count EQUAL 0)
      set(numbered 0)
    endif()
    foreach(test IN LISTS suite_tests)
      if(count EQUAL 0)
        set(first "${suite}")
      endif()
      set(last "${suite}")
      list(APPEND batch "${suite}${test}")
      math(EXPR count "${count} + 1")
      if(count EQUAL BATCH_SIZE)
        flush_batch()
      endif()
    endforeach()
  endif()
  set(suite_tests "")
endmacro()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Parameterised tests and suites carry "  # GetParam() = ..." after the name.
  string(REGEX REPLACE "  #.*$" "" line "${line}")
  if(line MATCHES "^  ([^ ]+)$")
    set(test "${CMAKE_MATCH_1}")
    if(test MATCHES "^DISABLED_" OR suite MATCHES "(^|/)DISABLED_")
      continue()
    endif()
    list(APPEND suite_tests "${test}")
  elseif(line MATCHES "^([^ ]+\\.)$")
    add_suite()
    set(suite "${CMAKE_MATCH_1}")
  endif()
endforeach()
add_suite()
flush_batch()

file(WRITE "${OUT}" "${content}")
