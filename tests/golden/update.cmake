# Captures a run of the demo and copies its frames over the golden pictures.
# Keep the runs in step with the golden runs of tests/e2e/scenes_test.cpp. The examples' goldens
# are their tests' own (examples/*/tests/, HAT_UPDATE_GOLDEN=1 ctest -L hat_golden).
set(capture ${WORK_DIR}/golden-capture)
file(REMOVE_RECURSE ${capture})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env HAT_CLOCK=virtual HAT_STOP_AT=6000 HAT_KEYS=5700:K1+
          HAT_CAPTURE=${capture} ${DEMO}
  WORKING_DIRECTORY ${WORK_DIR}
  OUTPUT_QUIET
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the demo run failed: ${status}")
endif()
foreach(pair "0001;drawing-scene" "0002;picture-scene" "0003;key-diagram" "0004;key-held")
  list(GET pair 0 number)
  list(GET pair 1 name)
  file(COPY_FILE ${capture}/frame-${number}.png ${GOLDEN_DIR}/${name}.png)
  message(STATUS "tests/golden/${name}.png <- frame-${number}.png")
endforeach()
