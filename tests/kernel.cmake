# The kernel suite (a build against the real liblgpio, such as the real-libs preset): the
# hardware-built hat_demo_lgpio on the real library over the kernel-device stand-in
# (virtual_hat/kernel), against the same program built on the virtual HAT for the same key script.
hat_program(hat_demo_lgpio_on_virtual_hat BOARD lgpio VIRTUAL SOURCES $<TARGET_OBJECTS:hat_main>)
hat_suite(kernel
  SOURCES board_process_test.cpp board_users_test.cpp hat_run_test.cpp real_lgpio_test.cpp standin_test.cpp
    window_test.cpp)
add_dependencies(kernel_tests
  hat-run hat_kernel_standin hat_demo_lgpio hat_demo_lgpio_on_virtual_hat hat_picture)
target_compile_definitions(kernel_tests PRIVATE
  HAT_KERNEL_STANDIN="$<TARGET_FILE:hat_kernel_standin>"
  HAT_RUN="$<TARGET_FILE:hat-run>"
  HAT_DEMO_LGPIO_VIRTUAL="$<TARGET_FILE:hat_demo_lgpio_on_virtual_hat>")

# Single lgpio calls on the real library, for the stand-in's own tests.
add_executable(kernel_lgpio_probe kernel/lgpio_probe.cpp)
target_link_libraries(kernel_lgpio_probe PRIVATE hat_lgpio)
target_include_directories(kernel_lgpio_probe PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(kernel_tests kernel_lgpio_probe)
target_compile_definitions(kernel_tests PRIVATE
  HAT_LGPIO_PROBE="$<TARGET_FILE:kernel_lgpio_probe>")

# The same wrong program on the real library (under hat-run) and on the virtual HAT.
add_executable(wiring_mistakes_real support/wiring_mistakes.cpp)
target_link_libraries(wiring_mistakes_real PRIVATE hat_lgpio)
add_dependencies(kernel_tests wiring_mistakes_real wiring_mistakes_virtual)
target_compile_definitions(kernel_tests PRIVATE
  HAT_WIRING_MISTAKES_REAL="$<TARGET_FILE:wiring_mistakes_real>"
  HAT_WIRING_MISTAKES_VIRTUAL="$<TARGET_FILE:wiring_mistakes_virtual>")

# The stand-in built with the sanitizers, and the runtimes its run preloads before it.
if(TARGET hat_kernel_standin_sanitized)
  get_property(runtimes GLOBAL PROPERTY HAT_STANDIN_SANITIZER_RUNTIMES)
  add_dependencies(kernel_tests hat_kernel_standin_sanitized)
  target_compile_definitions(kernel_tests PRIVATE
    HAT_KERNEL_STANDIN_SANITIZED="$<TARGET_FILE:hat_kernel_standin_sanitized>"
    HAT_SANITIZER_RUNTIMES="${runtimes}")
else()
  target_compile_definitions(kernel_tests PRIVATE
    HAT_KERNEL_STANDIN_SANITIZED="" HAT_SANITIZER_RUNTIMES="")
endif()

# Bad requests, descriptors across fork and exec, a long transfer: the board's answers.
add_executable(kernel_abi_probe kernel/abi_probe.cpp)
target_include_directories(kernel_abi_probe PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(kernel_tests kernel_abi_probe)
target_compile_definitions(kernel_tests PRIVATE
  HAT_ABI_PROBE="$<TARGET_FILE:kernel_abi_probe>")
