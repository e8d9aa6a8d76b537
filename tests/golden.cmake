# Golden frames: what the panel shows in the drawing scene, the picture scene, the key diagram and
# the key diagram with K1 held, captured from hat_demo_lgpio on the virtual clock; the examples'
# goldens are their tests' (hat_add_test()), rewritten here with HAT_UPDATE_GOLDEN=1. The tests compare against the committed pictures; they are only ever
# rewritten on purpose, by building the target update-golden and reviewing the new pictures
# before committing them.
# The Python example's frames come from hat-run, where this build has it.
set(hat_golden_python)
if(TARGET hat-run)
  set(hat_golden_python -DHAT_RUN=$<TARGET_FILE:hat-run>
    -DPYTHON_EXAMPLE=${PROJECT_SOURCE_DIR}/examples/python/hat_panel.py)
endif()
add_custom_target(update-golden
  COMMAND ${CMAKE_COMMAND}
    -DDEMO=$<TARGET_FILE:hat_demo_lgpio>
    -DWORK_DIR=${PROJECT_BINARY_DIR}
    -DGOLDEN_DIR=${CMAKE_CURRENT_SOURCE_DIR}/golden
    -DEXAMPLES_DIR=${PROJECT_BINARY_DIR}/examples
    ${hat_golden_python}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/golden/update.cmake
  # The examples' goldens (examples/*/tests), through their tests, as a user rewrites theirs.
  COMMAND ${CMAKE_COMMAND} -E env HAT_UPDATE_GOLDEN=1
    ${CMAKE_CTEST_COMMAND} --test-dir ${PROJECT_BINARY_DIR} -L hat_golden --output-on-failure -V
  DEPENDS hat_demo_lgpio hat_picture hello joystick hat-golden
  COMMENT "Rewriting the golden frames in tests/golden from runs of hat_demo_lgpio, and the examples' goldens"
  VERBATIM)
if(TARGET hat-run)
  add_dependencies(update-golden hat-run)
endif()
