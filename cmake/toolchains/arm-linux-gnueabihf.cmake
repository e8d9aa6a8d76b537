# Cross build for the Raspberry Pi's 32-bit ARM systems with Debian's arm-linux-gnueabihf toolchain
# (packages g++-arm-linux-gnueabihf). Board libraries are searched below CMAKE_FIND_ROOT_PATH only;
# HAT_BUILD_BOARD_LIBS adds the ones it builds there.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
find_program(HAT_CROSS_CC arm-linux-gnueabihf-gcc)
find_program(HAT_CROSS_CXX arm-linux-gnueabihf-g++)
if(NOT HAT_CROSS_CC OR NOT HAT_CROSS_CXX)
  message(FATAL_ERROR "The arm-linux-gnueabihf cross compilers are not installed: "
    "sudo apt-get install g++-arm-linux-gnueabihf")
endif()
set(CMAKE_C_COMPILER ${HAT_CROSS_CC})
set(CMAKE_CXX_COMPILER ${HAT_CROSS_CXX})
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
