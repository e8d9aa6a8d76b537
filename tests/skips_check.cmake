# A test that cannot run here ends with TEST_CANNOT_RUN (tests/support/cannot_run.h): skipped on a
# developer's machine, failed in CI. A bare GTEST_SKIP would let CI pass without the check.
# cmake -DTESTS_DIR=<tests> -P skips_check.cmake
file(GLOB_RECURSE sources ${TESTS_DIR}/*.cpp ${TESTS_DIR}/*.h)
set(bare)
foreach(source IN LISTS sources)
  if(source MATCHES "/support/cannot_run\\.h$")
    continue()
  endif()
  file(STRINGS ${source} lines REGEX "GTEST_SKIP")
  if(lines)
    list(APPEND bare ${source})
  endif()
endforeach()
if(bare)
  string(REPLACE ";" "\n  " bare "${bare}")
  message(FATAL_ERROR "GTEST_SKIP in place of TEST_CANNOT_RUN:\n  ${bare}")
endif()
