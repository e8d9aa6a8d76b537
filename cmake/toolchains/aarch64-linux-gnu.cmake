# Cross build for the Raspberry Pi's 64-bit ARM systems with Debian's aarch64-linux-gnu toolchain
# (packages g++-aarch64-linux-gnu). Board libraries are searched below CMAKE_FIND_ROOT_PATH only;
# HAT_BUILD_BOARD_LIBS adds the ones it builds there.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
find_program(HAT_CROSS_CC aarch64-linux-gnu-gcc)
find_program(HAT_CROSS_CXX aarch64-linux-gnu-g++)
if(NOT HAT_CROSS_CC OR NOT HAT_CROSS_CXX)
  message(FATAL_ERROR "The aarch64-linux-gnu cross compilers are not installed: "
    "sudo apt-get install g++-aarch64-linux-gnu")
endif()
set(CMAKE_C_COMPILER ${HAT_CROSS_CC})
set(CMAKE_CXX_COMPILER ${HAT_CROSS_CXX})
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
