# Which library each program runs on, and the table of board libraries.
#
# HAT_BACKEND auto: each program takes its real library (liblgpio, libwiringPi with their
# headers) where it is installed and the virtual HAT elsewhere. hardware: every program whose
# library is installed is built against it, the others are left out, saying so; it fails only
# when none of the libraries is there. virtual: every program on the virtual HAT.
#
# A board library is declared once, by hat_board_library() below (the declarations are at the end
# of this file): its name, the demo program built on it, its board layer, the library file and
# the headers a program includes, how a user gets it. Everything else reads the table:
#   HAT_BOARD_LIBRARIES   the names (lgpio wiringpi), in declaration order;
#   HAT_PROGRAMS          the demo programs (hat_demo_lgpio hat_demo_wiringpi), in the same order;
#   HAT_<NAME>_BACKEND    real, virtual or none (NAME upper case: HAT_LGPIO_BACKEND);
#   HAT_<NAME>_PROGRAM, HAT_<NAME>_BOARD_SOURCES, HAT_<NAME>_LIBRARY (the file name),
#   HAT_<NAME>_FOUND, HAT_<NAME>_LIB (the file found),
#   HAT_<NAME>_INCLUDE_DIR, HAT_<NAME>_HEADERS;
#   the interface target hat_<name>, the library and its headers (the real library, or the
#   virtual HAT's shim virtual_hat_<name>), that a program and its board layer link.
# A third library is a board layer (board/<name>.cpp), a shim (virtual_hat/shims/<name>_api.cpp,
# target virtual_hat_<name>) and one more hat_board_library() call.
set(HAT_BACKEND "auto" CACHE STRING "Board libraries to link: auto, hardware or virtual")
set_property(CACHE HAT_BACKEND PROPERTY STRINGS auto hardware virtual)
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
  # A cross toolchain searches only below its find root.
  list(APPEND CMAKE_FIND_ROOT_PATH ${hat_board_libs_prefix})
endif()

set(HAT_BOARD_LIBRARIES)
set(HAT_PROGRAMS)

# hat_board_library(<name> PROGRAM <program> LIBRARY <file name> HEADERS <header>...
#                   BOARD_SOURCES <file>... HOWTO <text>)
# declares one board library: <name> (lower case; the shim is virtual_hat_<name>, the setting
# that says where it is installed HAT_<NAME>_ROOT), the demo program built on it, the library's
# file name (lgpio for liblgpio.so) and the headers its board layer includes, the board layer's
# sources, and the sentence that tells a user how to get it. It finds the library (unless
# HAT_BACKEND is virtual), says on which library the program runs and sets the results listed at
# the top of this file.
function(hat_board_library name)
  cmake_parse_arguments(ARG "" "PROGRAM;LIBRARY;HOWTO" "HEADERS;BOARD_SOURCES" ${ARGN})
  if(NOT ARG_PROGRAM OR NOT ARG_LIBRARY OR NOT ARG_HEADERS OR NOT ARG_BOARD_SOURCES
     OR NOT ARG_HOWTO)
    message(FATAL_ERROR
      "hat_board_library(${name}): PROGRAM, LIBRARY, HEADERS, BOARD_SOURCES and HOWTO needed")
  endif()
  string(TOUPPER ${name} upper)
  set(var HAT_${upper})
  list(GET ARG_HEADERS 0 first_header)
  set(${var}_ROOT "" CACHE PATH
    "Where ${name} is installed (include/${first_header}, lib/lib${ARG_LIBRARY}.so) when not in a standard place")
  set(root "${${var}_ROOT}")
  if(HAT_BUILD_BOARD_LIBS)
    set(root ${hat_board_libs_prefix})
  endif()
  list(JOIN ARG_HEADERS ", " header_list)
  set(what "lib${ARG_LIBRARY} (with ${header_list})")

  # Looks for the library and the headers a program includes. Not cached: a library installed
  # later is found by the next configure.
  set(found OFF)
  set(include_dir "")
  set(lib "")
  if(NOT HAT_BACKEND STREQUAL "virtual")
    unset(include_dir)
    unset(lib)
    find_path(include_dir ${first_header} HINTS ${root}/include NO_CACHE)
    find_library(lib ${ARG_LIBRARY} HINTS ${root}/lib NO_CACHE)
    if(include_dir AND lib)
      set(found ON)
      foreach(h IN LISTS ARG_HEADERS)
        if(NOT EXISTS ${include_dir}/${h})
          set(found OFF)
        endif()
      endforeach()
    endif()
  endif()

  add_library(hat_${name} INTERFACE)
  if(found)
    set(backend real)
    # The library's own headers, searched before the project's: no project header stands in
    # for them.
    target_include_directories(hat_${name} SYSTEM INTERFACE ${include_dir})
    target_link_libraries(hat_${name} INTERFACE ${lib} Threads::Threads)
    # A libwiringPi built without libcrypt (a cross toolchain without one, see
    # .ci/board-libs/build.sh) keeps its reference to crypt, which the demo never reaches.
    get_filename_component(lib_dir ${lib} DIRECTORY)
    if(EXISTS ${lib_dir}/${ARG_LIBRARY}-without-libcrypt)
      target_link_options(hat_${name} INTERFACE -Wl,--allow-shlib-undefined)
    endif()
    message(STATUS "${ARG_PROGRAM}: the real ${name} library, ${lib}")
  elseif(HAT_BACKEND STREQUAL "hardware")
    set(backend none)
    message(WARNING "${ARG_PROGRAM} is left out: ${what} is not installed; ${ARG_HOWTO}, "
      "then configure again.")
  else()
    set(backend virtual)
    target_link_libraries(hat_${name} INTERFACE vhat_${name})
    if(HAT_BACKEND STREQUAL "auto")
      message(STATUS "${ARG_PROGRAM}: the virtual HAT (${what} not installed)")
    else()
      message(STATUS "${ARG_PROGRAM}: the virtual HAT")
    endif()
  endif()

  list(TRANSFORM ARG_BOARD_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
  set(${var}_BACKEND ${backend} PARENT_SCOPE)
  set(${var}_FOUND ${found} PARENT_SCOPE)
  set(${var}_LIB "${lib}" PARENT_SCOPE)
  set(${var}_LIBRARY ${ARG_LIBRARY} PARENT_SCOPE)
  set(${var}_INCLUDE_DIR "${include_dir}" PARENT_SCOPE)
  set(${var}_HEADERS ${ARG_HEADERS} PARENT_SCOPE)
  set(${var}_PROGRAM ${ARG_PROGRAM} PARENT_SCOPE)
  set(${var}_BOARD_SOURCES ${ARG_BOARD_SOURCES} PARENT_SCOPE)
  set(${var}_HOWTO "${ARG_HOWTO}" PARENT_SCOPE)
  set(HAT_BOARD_LIBRARIES ${HAT_BOARD_LIBRARIES} ${name} PARENT_SCOPE)
  set(HAT_PROGRAMS ${HAT_PROGRAMS} ${ARG_PROGRAM} PARENT_SCOPE)
endfunction()

# ---- The board libraries ----
hat_board_library(lgpio
  PROGRAM hat_demo_lgpio
  LIBRARY lgpio
  HEADERS lgpio.h
  BOARD_SOURCES board/lgpio.cpp
  HOWTO "install it with `sudo apt install liblgpio-dev` (Raspberry Pi OS ships it), or set HAT_LGPIO_ROOT to where it is installed")
hat_board_library(wiringpi
  PROGRAM hat_demo_wiringpi
  LIBRARY wiringPi
  HEADERS wiringPi.h wiringPiSPI.h softPwm.h
  BOARD_SOURCES board/wiringpi.cpp
  HOWTO "Raspberry Pi OS does not ship it: install the release package of wiringPi 3.x from the wiringPi project (`sudo apt install ./wiringpi_3.x_arm64.deb`, or _armhf for a 32-bit system), or set HAT_WIRINGPI_ROOT to where it is installed")

# A hardware build with no library at all has nothing to build.
set(hat_none ON)
set(hat_remedies "")
foreach(name IN LISTS HAT_BOARD_LIBRARIES)
  string(TOUPPER ${name} upper)
  if(NOT HAT_${upper}_BACKEND STREQUAL "none")
    set(hat_none OFF)
  endif()
  string(APPEND hat_remedies " For ${HAT_${upper}_PROGRAM}, ${HAT_${upper}_HOWTO}.")
endforeach()
if(hat_none)
  message(FATAL_ERROR "HAT_BACKEND=hardware builds the programs against the board libraries, "
    "and neither is installed.${hat_remedies} (HAT_BACKEND=virtual builds them for a PC, on the "
    "virtual HAT; those never touch a board.)")
endif()
