# cmake "-DRUN=runner;args...;probe" "-DEXPECTED=call = result;..." -P qemu_probe_check.cmake
# Runs tests/standin's uapi_probe on the target under qemu-user over the stand-in built for it,
# with the calls of EXPECTED (each up to its " = "), and compares what it prints with EXPECTED.
cmake_policy(SET CMP0007 NEW)
set(calls)
foreach(line IN LISTS EXPECTED)
  string(FIND "${line}" " = " at)
  string(SUBSTRING "${line}" 0 ${at} call)
  list(APPEND calls "${call}")
endforeach()
execute_process(COMMAND ${RUN} ${calls}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
string(REPLACE "\n" ";" got "${out}")
list(FILTER got EXCLUDE REGEX "^$")
if(NOT rc EQUAL 0 OR NOT got STREQUAL EXPECTED)
  string(REPLACE ";" "\n  " want_text "${EXPECTED}")
  string(REPLACE ";" "\n  " got_text "${got}")
  message(FATAL_ERROR "the stand-in on the target answers otherwise (exit ${rc}):\n"
    "expected:\n  ${want_text}\ngot:\n  ${got_text}\n${err}")
endif()
list(LENGTH calls n)
message(STATUS "the stand-in on the target answers ${n} calls as on this machine")
