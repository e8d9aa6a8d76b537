# cmake -DNATIVE=program "-DCROSS=emulator;program" -DWORK_DIR=dir -P compare.cmake
# Runs the wire-hash program natively and under the emulator and compares the hashes they print.
function(wire_hash out)
  execute_process(COMMAND ${ARGN}
    WORKING_DIRECTORY ${WORK_DIR}
    OUTPUT_QUIET
    ERROR_VARIABLE err
    RESULT_VARIABLE rc)
  string(REGEX MATCH "wire hash [0-9a-f]+" hash "${err}")
  if(NOT rc EQUAL 0 OR hash STREQUAL "")
    message(FATAL_ERROR "${ARGN} gave no hash (exit ${rc}):\n${err}")
  endif()
  set(${out} ${hash} PARENT_SCOPE)
endfunction()

wire_hash(little ${NATIVE})
wire_hash(big ${CROSS})
message(STATUS "little-endian: ${little}")
message(STATUS "big-endian:    ${big}")
if(NOT little STREQUAL big)
  message(FATAL_ERROR "the panel gets different bytes on a big-endian CPU")
endif()
