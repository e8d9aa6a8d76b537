# Every parameterised case is named by what it tests (tests/support/case_name.h), never by its
# index alone: a name ending in /<number> is a suite without a name generator, whose failure
# would say "Keys/3" and nothing more.
# cmake -DCTEST=<ctest> -DBUILD_DIR=<build> -P case_names_check.cmake
execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} -N
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N failed in ${BUILD_DIR}:\n${listing}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*/[0-9]+\n" unnamed "${listing}")
if(unnamed)
  string(REPLACE ";" "" unnamed "${unnamed}")
  message(FATAL_ERROR "These parameterised cases have no names of their own:\n${unnamed}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+:" all "${listing}")
list(LENGTH all count)
message(STATUS "${count} tests, each named by what it tests")
