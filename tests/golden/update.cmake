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

# The Python example under hat-run (the real clock): its shapes, and K1 held. Keep the run in step
# with tests/kernel/hat_run_test.cpp.
if(NOT HAT_RUN)
  message(STATUS "no hat-run in this build: tests/golden/python-*.png are left as they are")
  return()
endif()
set(capture ${WORK_DIR}/golden-capture-python)
file(REMOVE_RECURSE ${capture})
execute_process(
  COMMAND ${HAT_RUN} --keys 2500:K1~300 --capture ${capture} --stop-at 4000 --
          /usr/bin/python3 ${PYTHON_EXAMPLE}
  WORKING_DIRECTORY ${WORK_DIR}
  OUTPUT_QUIET
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the Python example's run failed: ${status}")
endif()
file(COPY_FILE ${capture}/frame-0001.png ${GOLDEN_DIR}/python-shapes.png)
file(COPY_FILE ${capture}/frame-0002.png ${GOLDEN_DIR}/python-k1.png)
message(STATUS "tests/golden/python-shapes.png, python-k1.png")
