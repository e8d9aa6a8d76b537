# Cross build for a big-endian CPU (s390x) with Debian's s390x-linux-gnu toolchain (package
# g++-s390x-linux-gnu); the programs are linked statically and run under qemu-s390x (package
# qemu-user). Used by the byte-order check.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
find_program(HAT_CROSS_CC s390x-linux-gnu-gcc)
find_program(HAT_CROSS_CXX s390x-linux-gnu-g++)
find_program(HAT_CROSS_EMULATOR qemu-s390x)
if(NOT HAT_CROSS_CC OR NOT HAT_CROSS_CXX OR NOT HAT_CROSS_EMULATOR)
  message(FATAL_ERROR "The s390x-linux-gnu cross compilers or qemu-s390x are not installed: "
    "sudo apt-get install g++-s390x-linux-gnu qemu-user")
endif()
set(CMAKE_C_COMPILER ${HAT_CROSS_CC})
set(CMAKE_CXX_COMPILER ${HAT_CROSS_CXX})
set(CMAKE_CROSSCOMPILING_EMULATOR ${HAT_CROSS_EMULATOR})
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
