# How many tests run at once: as many as this machine has cores for the build (nproc counts the
# cores the build may use, so a build under taskset gets that many). A fixed job count ran 8 tests
# at once on a 2-core machine, where the tests that wait on real time then wait longer than they
# allow. Every test takes one core of the resource file written here, which the test presets name
# (CMakePresets.json: resourceSpecFile, with a job count that is only an upper bound); ctest run
# without it ignores the cores and takes its -j as it is.
execute_process(COMMAND nproc
  OUTPUT_VARIABLE hat_test_cores OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE hat_nproc_status ERROR_QUIET)
if(NOT hat_nproc_status EQUAL 0 OR NOT hat_test_cores MATCHES "^[1-9][0-9]*$")
  cmake_host_system_information(RESULT hat_test_cores QUERY NUMBER_OF_LOGICAL_CORES)
endif()
# Beside the cores, waiting places: a test that spends its time waiting on the real clock (a
# program run on it and stopped at some moment, a terminal or window driven as a person does)
# computes next to nothing, and takes one of those instead of a core (HAT_TEST_WAITS), so that
# such tests wait beside the others rather than in their place. They are six times the cores: on
# two cores the suite's fifty real-clock tests of up to 8 s (a demo whose key test polls its keys
# takes a core's time then, the rest of the run sleeps) wait side by side twelve at a time, while
# the tests that compute keep both cores; four times the cores made the waiting places the
# suite's critical path (23 s on two cores instead of 16).
math(EXPR hat_test_waits "6 * ${hat_test_cores}")
file(WRITE ${PROJECT_BINARY_DIR}/test-cores.json
  "{\"version\": {\"major\": 1, \"minor\": 0},\n"
  " \"local\": [{\"cores\": [{\"id\": \"machine\", \"slots\": ${hat_test_cores}}],\n"
  "             \"waits\": [{\"id\": \"machine\", \"slots\": ${hat_test_waits}}]}]}\n")
set(HAT_TEST_CORE cores:1)
set(HAT_TEST_WAITS waits:1)

# Every test of the calling directory that names no resources of its own takes one core. Run at
# the end of the directory (hat_tests_take_a_core_each), when all its tests are there.
function(hat_tests_take_a_core)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} RESOURCE_GROUPS groups)
    if(NOT groups)
      set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS ${HAT_TEST_CORE})
    endif()
  endforeach()
endfunction()

macro(hat_tests_take_a_core_each)
  cmake_language(DEFER CALL hat_tests_take_a_core)
endmacro()
