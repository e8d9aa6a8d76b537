# The ARM programs run under qemu-user over the kernel-device stand-in (option HAT_QEMU_CHECK, on
# in the arm32 and arm64 presets): the stand-in is cross-built for the target beside the
# programs, this machine's build of the same programs and stand-in is made as a nested build, and
# each test runs one ARM program and its x86 counterpart with the same settings and key script
# and compares what they print, the bytes they send to the panel and the frames it shows.
#
# Included by the top CMakeLists.txt before the virtual HAT in a cross build. Sets HAT_STANDIN
# (the stand-in is built) and defines
#
#   hat_qemu_standin_test(NAME <test> PROGRAM <arm program> REFERENCE <x86 program>
#                         [BOARD pi4|pi5] [GPIOCHIP <n>] [CPUINFO pi4|pi5|cm5]
#                         [KEYS <script>] [STOP_MS <ms>] [COMPARE frames|outcome])
#
# which adds a test comparing the two programs over the stand-in (frames: output, SPI bytes and
# frames; outcome: output and exit status only). PROGRAM may be any ARM build of a demo program
# (an extracted package's, say); REFERENCE is an x86 program in hat_qemu_reference, this machine's
# build (below), which has hat_demo_lgpio and hat_demo_wiringpi built against the real libraries.

set(HAT_QEMU_CHECK_READY OFF)
if(NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm)$")
  hat_cannot_run("HAT_QEMU_CHECK runs ARM programs: it needs an ARM cross build (presets arm32, arm64)")
  return()
endif()
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(hat_qemu_name qemu-aarch64)
else()
  set(hat_qemu_name qemu-arm)
endif()
find_program(HAT_QEMU ${hat_qemu_name})
if(NOT HAT_QEMU)
  hat_cannot_run("${hat_qemu_name} not found (Debian: qemu-user): the ARM programs are not run")
  return()
endif()

# libpng and zlib for the target, which the stand-in's captures need.
set(HAT_TARGET_LIBS_DIR ${PROJECT_BINARY_DIR}/target-libs CACHE PATH
  "Where the target's libpng and zlib are unpacked (.ci/cross/target-libs.sh)")
if(NOT EXISTS ${HAT_TARGET_LIBS_DIR}/.complete)
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/.ci/cross/target-libs.sh ${HAT_CROSS_TRIPLE}
            ${HAT_TARGET_LIBS_DIR}
    RESULT_VARIABLE hat_rc)
  if(NOT hat_rc EQUAL 0)
    hat_cannot_run("The target's libpng and zlib could not be unpacked (above): the ARM programs are not run")
    return()
  endif()
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${HAT_TARGET_LIBS_DIR})
set(HAT_STANDIN ON)
set(HAT_QEMU_CHECK_READY ON)

# This machine's build of the same programs against the real libraries, and its stand-in: one
# made already (HAT_QEMU_REFERENCE_DIR; .ci/cross/run gives both ARM builds the real-libs
# preset's), or else a nested build of them in x86-reference.
set(HAT_QEMU_REFERENCE_DIR "" CACHE PATH
  "A build for this machine with hat_demo_lgpio, hat_demo_wiringpi and the stand-in on the real libraries, which the ARM programs are compared with (kept up to date by whoever gives it); empty: a nested build makes one")
set(hat_qemu_reference_files hat_demo_lgpio hat_demo_wiringpi
  virtual_hat/kernel/libhat_kernel_standin.so)
if(HAT_QEMU_REFERENCE_DIR)
  foreach(file IN LISTS hat_qemu_reference_files)
    if(NOT EXISTS ${HAT_QEMU_REFERENCE_DIR}/${file})
      message(FATAL_ERROR "HAT_QEMU_REFERENCE_DIR (${HAT_QEMU_REFERENCE_DIR}) has no ${file}: "
        "build hat_demo_lgpio, hat_demo_wiringpi and hat_kernel_standin there first")
    endif()
  endforeach()
  set(hat_qemu_reference ${HAT_QEMU_REFERENCE_DIR})
else()
  include(ExternalProject)
  set(hat_qemu_reference ${PROJECT_BINARY_DIR}/x86-reference)
  ExternalProject_Add(hat_x86_reference
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${hat_qemu_reference}
    CMAKE_ARGS -DHAT_BACKEND=hardware -DHAT_BUILD_BOARD_LIBS=ON
               -DHAT_BOARD_LIBS_SOURCE=${HAT_BOARD_LIBS_SOURCE} -DHAT_STANDIN=ON
               -DHAT_TESTS=OFF -DHAT_BENCH=OFF -DHAT_WERROR=${HAT_WERROR}
               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${hat_qemu_reference}
                  --target hat_demo_lgpio hat_demo_wiringpi hat_kernel_standin
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
endif()

function(hat_qemu_standin_test)
  cmake_parse_arguments(ARG "" "NAME;PROGRAM;REFERENCE;BOARD;GPIOCHIP;CPUINFO;KEYS;STOP_MS;COMPARE"
    "" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_PROGRAM OR NOT ARG_REFERENCE)
    message(FATAL_ERROR "hat_qemu_standin_test: NAME, PROGRAM and REFERENCE needed")
  endif()
  if(NOT ARG_BOARD)
    set(ARG_BOARD pi4)
  endif()
  if(NOT ARG_CPUINFO)
    set(ARG_CPUINFO ${ARG_BOARD})
  endif()
  if(NOT ARG_STOP_MS)
    set(ARG_STOP_MS 14000)
  endif()
  if(NOT ARG_COMPARE)
    set(ARG_COMPARE frames)
  endif()
  add_test(NAME ${ARG_NAME}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/cross/standin-compare.sh
      --triple ${HAT_CROSS_TRIPLE}
      --standin $<TARGET_FILE:hat_kernel_standin>
      --target-libs ${HAT_TARGET_LIBS_DIR}
      --reference-standin ${hat_qemu_reference}/virtual_hat/kernel/libhat_kernel_standin.so
      --picture ${PROJECT_SOURCE_DIR}/assets/fruits24.bmp
      --board ${ARG_BOARD} --gpiochip "${ARG_GPIOCHIP}" --cpuinfo ${ARG_CPUINFO}
      --keys "${ARG_KEYS}" --stop-ms ${ARG_STOP_MS} --compare ${ARG_COMPARE}
      --work ${CMAKE_CURRENT_BINARY_DIR}/qemu-runs/${ARG_NAME}
      ${ARG_PROGRAM} ${ARG_REFERENCE})
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT 300)
endfunction()
