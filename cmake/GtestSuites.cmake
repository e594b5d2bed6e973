# SPDX-License-Identifier: BSD-2-Clause-Patent
# settings_gtest_suites(<target> [TEST_PREFIX <prefix>] [PROPERTIES <name> <value>...])
#
# One ctest entry per test suite of a googletest program, <prefix><suite>,
# which runs the suite's tests in one process (--gtest_filter=<suite>.*):
# a process per test costs more than most tests do, the more so under the
# sanitizers. The suites are read from the program once it is built, as
# gtest_discover_tests reads its tests; a failing entry's output names the
# tests that failed. The tests of a suite share no state that a fresh
# process would reset: the host side puts the driver back into the state of
# a first load before every test.
#
# Run by the build (cmake -P) with TEST_EXECUTABLE, TEST_PREFIX, TEST_LIST
# and CTEST_FILE set, it writes the entries.
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${TEST_WORKING_DIRECTORY}" TIMEOUT 60
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${status}):\n${listing}${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites)
  set(text "")
  foreach(line IN LISTS lines)
    # A suite's line starts in the first column: "Suite." or "Prefix/Suite.".
    if(line MATCHES "^([^ .#][^ .]*)\\.")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${TEST_PREFIX}${suite}")
      string(APPEND text "add_test([==[${TEST_PREFIX}${suite}]==] [==[${TEST_EXECUTABLE}]==] "
        "[==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${TEST_PREFIX}${suite}]==] PROPERTIES "
        "WORKING_DIRECTORY [==[${TEST_WORKING_DIRECTORY}]==])\n")
    endif()
  endforeach()
  if(NOT suites)
    message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test suite")
  endif()
  string(REPLACE ";" "\\;" quoted "${suites}")
  file(WRITE "${CTEST_FILE}" "${text}set(${TEST_LIST} \"${quoted}\")\n")
  return()
endif()

set(SETTINGS_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(settings_gtest_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "TEST_PREFIX" "PROPERTIES")
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  set(list_name ${target}_SUITES)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}> -D TEST_PREFIX=${ARG_TEST_PREFIX}
            -D TEST_WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR} -D TEST_LIST=${list_name}
            -D CTEST_FILE=${ctest_file} -P ${SETTINGS_GTEST_SUITES_SCRIPT}
    BYPRODUCTS ${ctest_file} VERBATIM)
  # ctest reads this: the entries once the program is built, and one entry
  # that fails until it is.
  set(text "if(EXISTS \"${ctest_file}\")\n  include(\"${ctest_file}\")\n")
  if(ARG_PROPERTIES)
    set(properties)
    foreach(item IN LISTS ARG_PROPERTIES)
      string(APPEND properties " [==[${item}]==]")
    endforeach()
    string(APPEND text "  set_tests_properties(\${${list_name}} PROPERTIES${properties})\n")
  endif()
  string(APPEND text "else()\n  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  file(WRITE ${include_file} "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
