# The ARM cross builds' tests (HAT_QEMU_CHECK, cmake/qemu_check.cmake), included from the top.
# Each ARM program under qemu-user beside the x86 one, on the Pi 4's and the Pi 5's numberings
# (the current kernels' and, pi5:4, the first ones') with one key script. hat_demo_wiringpi cannot reach the stand-in's devices (wiringPi maps the
# GPIO memory instead), so of it only the outcome is compared: both end at wiringPi's set-up, which
# finds no Raspberry Pi in this machine's /proc/cpuinfo.
# The runs are on the real clock. The key test starts after the two scenes, 5.5 s in (up to 6.7 s
# under qemu on a loaded machine): K3 is held into it and let go at 8 s, then three keys are
# pressed for a second each, a second apart, and the run stops 1.5 s after the last release. A
# frame of the key test takes the ARM program some 20 ms, but up to 0.7 s on a machine whose
# cores are taken from it: a press shorter than that could come and go unseen.
enable_testing()
set(hat_qemu_keys "0:K3+ 8000:K3- 9000:K1~1000 11000:UP~1000 13000:CENTER~1000")
set(hat_qemu_x86 ${hat_qemu_reference})
foreach(board IN ITEMS pi4 pi5 pi5:4)
  string(REPLACE ":" ";" parts ${board})
  list(GET parts 0 kind)
  set(chip "")
  set(name ${kind})
  if(board MATCHES ":")
    list(GET parts 1 chip)
    set(name ${kind}_chip${chip})
  endif()
  hat_qemu_standin_test(NAME qemu.lgpio_${name}
    PROGRAM $<TARGET_FILE:hat_demo_lgpio> REFERENCE ${hat_qemu_x86}/hat_demo_lgpio
    BOARD ${kind} GPIOCHIP "${chip}" KEYS "${hat_qemu_keys}" STOP_MS 15500)
endforeach()
# The stand-in's own checks on the target: the uAPI and spidev answers, as tests/standin has
# them on this machine.
add_executable(standin_uapi_probe ${PROJECT_SOURCE_DIR}/tests/standin/uapi_probe.cpp)
target_include_directories(standin_uapi_probe PRIVATE ${PROJECT_SOURCE_DIR})
set(hat_uapi_calls
  "open:/dev/gpiochip0 = D0" "chip:D0 = gpiochip0 pinctrl-bcm2711 58"
  "req:D0:17:68 = EINVAL" "req:D0:18:200 = EINVAL" "req:D0:17:260 = D1" "get:D1 = 1"
  "req:D0:8:8 = EBUSY" "req:D0:20:8 = D2" "set:D2:1 = 0" "close:D2 = 0"
  "line:D0:20 = user= output" "open:/dev/spidev0.0 = D3" "xfer:D3:4096 = 4096"
  "xfer:D3:4097 = EMSGSIZE")
add_test(NAME qemu.standin_uapi
  COMMAND ${CMAKE_COMMAND}
    "-DRUN=${PROJECT_SOURCE_DIR}/tests/cross/qemu-standin;${HAT_CROSS_TRIPLE};$<TARGET_FILE:hat_kernel_standin>;${HAT_TARGET_LIBS_DIR};$<TARGET_FILE:standin_uapi_probe>"
    "-DEXPECTED=${hat_uapi_calls}"
    -P ${PROJECT_SOURCE_DIR}/cmake/qemu_probe_check.cmake)
hat_qemu_standin_test(NAME qemu.wiringpi_pi4
  PROGRAM $<TARGET_FILE:hat_demo_wiringpi> REFERENCE ${hat_qemu_x86}/hat_demo_wiringpi
  BOARD pi4 STOP_MS 3000 COMPARE outcome)
# Every program of the build for the target's CPU, on its real library.
if(HAT_CROSS_TRIPLE MATCHES "^aarch64")
  set(hat_cross_machine "ARM aarch64")
else()
  set(hat_cross_machine "ARM, EABI5")
endif()
add_test(NAME cross.EveryProgramIsBuiltForTheTargetOnItsRealLibrary
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} "-DMACHINE=${hat_cross_machine}"
    -P ${CMAKE_CURRENT_LIST_DIR}/programs_check.cmake)
