# Cross build for a big-endian CPU (s390x) with Debian's s390x-linux-gnu toolchain (package
# g++-s390x-linux-gnu); the programs are linked statically and run under qemu-s390x (package
# qemu-user). Used by the byte-order check.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(HAT_CROSS_TRIPLE s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
find_program(HAT_CROSS_EMULATOR qemu-s390x)
if(NOT HAT_CROSS_EMULATOR)
  message(FATAL_ERROR "qemu-s390x is not installed: sudo apt-get install qemu-user")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${HAT_CROSS_EMULATOR})
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
