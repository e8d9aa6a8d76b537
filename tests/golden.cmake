# Golden frames: what the panel shows in the drawing scene, the picture scene, the key diagram and
# the key diagram with K1 held, captured from hat_demo_lgpio on the virtual clock. The tests
# compare against the committed pictures; they are only ever rewritten on purpose, by building
# the target update-golden and reviewing the new pictures before committing them. The same target
# rewrites the examples' goldens (examples/*/tests) through their own tests, with
# HAT_UPDATE_GOLDEN=1, as a user rewrites theirs.
add_custom_target(update-golden
  COMMAND ${CMAKE_COMMAND}
    -DDEMO=$<TARGET_FILE:hat_demo_lgpio>
    -DWORK_DIR=${PROJECT_BINARY_DIR}
    -DGOLDEN_DIR=${CMAKE_CURRENT_SOURCE_DIR}/golden
    -P ${CMAKE_CURRENT_SOURCE_DIR}/golden/update.cmake
  COMMAND ${CMAKE_COMMAND} -E env HAT_UPDATE_GOLDEN=1
    ${CMAKE_CTEST_COMMAND} --test-dir ${PROJECT_BINARY_DIR} -L hat_golden --output-on-failure -V
  DEPENDS hat_demo_lgpio hat_picture hello joystick hat-golden
  COMMENT "Rewriting the golden frames in tests/golden from runs of hat_demo_lgpio, and the examples' goldens"
  VERBATIM)
if(TARGET hat-run)  # the Python example's test
  add_dependencies(update-golden hat-run)
endif()
