# Run by cmake/test_batches.cmake after each build of the test binary: lists
# its tests (--gtest_list_tests) and writes OUT, one add_test per batch of at
# most BATCH_SIZE tests of one suite. Disabled tests are left out, as a plain
# run of the binary leaves them out.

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
set(suite "")
set(batch "")
set(count 0)
set(part 0)

# Writes the batch gathered so far, if any.
macro(flush_batch)
  if(count GREATER 0)
    math(EXPR part "${part} + 1")
    string(JOIN ":" filter ${batch})
    string(APPEND content
      "add_test([==[${suite}* #${part}]==] \"${TEST_EXECUTABLE}\" [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${suite}* #${part}]==] PROPERTIES"
      " WORKING_DIRECTORY \"${TEST_WORKING_DIR}\" ENVIRONMENT TZ=UTC)\n")
    set(batch "")
    set(count 0)
  endif()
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
    list(APPEND batch "${suite}${test}")
    math(EXPR count "${count} + 1")
    if(count EQUAL BATCH_SIZE)
      flush_batch()
    endif()
  elseif(line MATCHES "^([^ ]+\\.)$")
    flush_batch()
    set(suite "${CMAKE_MATCH_1}")
    set(part 0)
  endif()
endforeach()
flush_batch()

file(WRITE "${OUT}" "${content}")
