# Which library each program runs on.
#
# HAT_BACKEND auto: each program takes its real library (liblgpio, libwiringPi with their
# headers) where it is installed and the virtual HAT elsewhere. hardware: every program whose
# library is installed is built against it, the others are left out, saying so; it fails only
# when neither library is there. virtual: both programs on the virtual HAT.
#
# Results: HAT_LGPIO_BACKEND and HAT_WIRINGPI_BACKEND (real, virtual or none), and the interface
# targets hat_lgpio and hat_wiringpi, each the library and its headers, that a program and its
# board layer link.
set(HAT_BACKEND "auto" CACHE STRING "Board libraries to link: auto, hardware or virtual")
set_property(CACHE HAT_BACKEND PROPERTY STRINGS auto hardware virtual)
set(HAT_LGPIO_ROOT "" CACHE PATH
  "Where lgpio is installed (include/lgpio.h, lib/liblgpio.so) when not in a standard place")
set(HAT_WIRINGPI_ROOT "" CACHE PATH
  "Where wiringPi is installed (include/wiringPi.h, lib/libwiringPi.so) when not in a standard place")
option(HAT_BUILD_BOARD_LIBS
  "Build liblgpio and libwiringPi from HAT_BOARD_LIBS_SOURCE into the build tree and use them" OFF)
set(HAT_BOARD_LIBS_SOURCE "${PROJECT_SOURCE_DIR}/../shared/board-libs" CACHE PATH
  "The board libraries' sources (lg-0.2.2, wiringpi-3.14) for HAT_BUILD_BOARD_LIBS")

if(NOT HAT_BACKEND MATCHES "^(auto|hardware|virtual)$")
  message(FATAL_ERROR "HAT_BACKEND must be auto, hardware or virtual, not '${HAT_BACKEND}'")
endif()

# Both libraries built from their sources with this build's C compiler (a cross compiler too),
# installed under <build>/board-libs, then found there like installed ones.
if(HAT_BUILD_BOARD_LIBS)
  set(hat_board_libs_prefix ${PROJECT_BINARY_DIR}/board-libs)
  if(NOT EXISTS ${hat_board_libs_prefix}/lib/liblgpio.so
     OR NOT EXISTS ${hat_board_libs_prefix}/lib/libwiringPi.so)
    if(NOT IS_DIRECTORY ${HAT_BOARD_LIBS_SOURCE}/lg-0.2.2
       OR NOT IS_DIRECTORY ${HAT_BOARD_LIBS_SOURCE}/wiringpi-3.14/wiringPi)
      message(FATAL_ERROR "The board libraries' sources (lg-0.2.2, wiringpi-3.14) are not in "
        "${HAT_BOARD_LIBS_SOURCE}: put them there, or configure with "
        "-DHAT_BOARD_LIBS_SOURCE=/their/folder")
    endif()
    message(STATUS "Building liblgpio and libwiringPi from ${HAT_BOARD_LIBS_SOURCE}")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env HAT_BOARD_LIBS=${HAT_BOARD_LIBS_SOURCE}
              ${PROJECT_SOURCE_DIR}/.ci/board-libs/build.sh ${hat_board_libs_prefix}
              ${CMAKE_C_COMPILER}
      RESULT_VARIABLE hat_rc)
    if(NOT hat_rc EQUAL 0)
      message(FATAL_ERROR "Building the board libraries from ${HAT_BOARD_LIBS_SOURCE} failed")
    endif()
  endif()
  set(HAT_LGPIO_ROOT ${hat_board_libs_prefix})
  set(HAT_WIRINGPI_ROOT ${hat_board_libs_prefix})
  # A cross toolchain searches only below its find root.
  list(APPEND CMAKE_FIND_ROOT_PATH ${hat_board_libs_prefix})
endif()

# Looks for a library and the headers a program includes; sets <var>_LIB, <var>_INCLUDE_DIR and
# <var>_FOUND.
macro(hat_find_board_library var lib root)
  set(hat_headers ${ARGN})
  list(GET hat_headers 0 hat_first_header)
  # Not cached: a library installed later is found by the next configure.
  find_path(${var}_INCLUDE_DIR ${hat_first_header} HINTS ${root}/include NO_CACHE)
  find_library(${var}_LIB ${lib} HINTS ${root}/lib NO_CACHE)
  set(${var}_FOUND OFF)
  if(${var}_INCLUDE_DIR AND ${var}_LIB)
    set(${var}_FOUND ON)
    foreach(h IN LISTS hat_headers)
      if(NOT EXISTS ${${var}_INCLUDE_DIR}/${h})
        set(${var}_FOUND OFF)
      endif()
    endforeach()
  endif()
endmacro()

if(NOT HAT_BACKEND STREQUAL "virtual")
  hat_find_board_library(HAT_LGPIO lgpio "${HAT_LGPIO_ROOT}" lgpio.h)
  hat_find_board_library(HAT_WIRINGPI wiringPi "${HAT_WIRINGPI_ROOT}"
    wiringPi.h wiringPiSPI.h softPwm.h)
else()
  set(HAT_LGPIO_FOUND OFF)
  set(HAT_WIRINGPI_FOUND OFF)
endif()

set(hat_lgpio_howto
  "install it with `sudo apt install liblgpio-dev` (Raspberry Pi OS ships it), or set HAT_LGPIO_ROOT to where it is installed")
set(hat_wiringpi_howto
  "Raspberry Pi OS does not ship it: install the release package of wiringPi 3.x from the wiringPi project (`sudo apt install ./wiringpi_3.x_arm64.deb`, or _armhf for a 32-bit system), or set HAT_WIRINGPI_ROOT to where it is installed")

foreach(lib IN ITEMS LGPIO WIRINGPI)
  string(TOLOWER ${lib} lower)
  if(lib STREQUAL "LGPIO")
    set(program hat_demo_lgpio)
    set(what "liblgpio (with lgpio.h)")
  else()
    set(program hat_demo_wiringpi)
    set(what "libwiringPi (with wiringPi.h, wiringPiSPI.h, softPwm.h)")
  endif()
  add_library(hat_${lower} INTERFACE)
  if(HAT_${lib}_FOUND)
    set(HAT_${lib}_BACKEND real)
    # The library's own headers, searched before the project's: no project header stands in
    # for them.
    target_include_directories(hat_${lower} SYSTEM INTERFACE ${HAT_${lib}_INCLUDE_DIR})
    target_link_libraries(hat_${lower} INTERFACE ${HAT_${lib}_LIB} Threads::Threads)
    # A libwiringPi built without libcrypt (a cross toolchain without one, see
    # .ci/board-libs/build.sh) keeps its reference to crypt, which the demo never reaches.
    get_filename_component(hat_lib_dir ${HAT_${lib}_LIB} DIRECTORY)
    if(EXISTS ${hat_lib_dir}/wiringPi-without-libcrypt)
      target_link_options(hat_${lower} INTERFACE -Wl,--allow-shlib-undefined)
    endif()
    message(STATUS "${program}: the real ${lower} library, ${HAT_${lib}_LIB}")
  elseif(HAT_BACKEND STREQUAL "hardware")
    set(HAT_${lib}_BACKEND none)
    message(WARNING "${program} is left out: ${what} is not installed; ${hat_${lower}_howto}, "
      "then configure again.")
  else()
    set(HAT_${lib}_BACKEND virtual)
    target_link_libraries(hat_${lower} INTERFACE virtual_hat_${lower})
    if(HAT_BACKEND STREQUAL "auto")
      message(STATUS "${program}: the virtual HAT (${what} not installed)")
    else()
      message(STATUS "${program}: the virtual HAT")
    endif()
  endif()
endforeach()

if(HAT_LGPIO_BACKEND STREQUAL "none" AND HAT_WIRINGPI_BACKEND STREQUAL "none")
  message(FATAL_ERROR "HAT_BACKEND=hardware builds the programs against the board libraries, "
    "and neither is installed. For hat_demo_lgpio, ${hat_lgpio_howto}. For hat_demo_wiringpi, "
    "${hat_wiringpi_howto}. (HAT_BACKEND=virtual builds both for a PC, on the virtual HAT; "
    "those never touch a board.)")
endif()
