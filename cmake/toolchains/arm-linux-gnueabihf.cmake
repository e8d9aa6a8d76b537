# Cross build for the Raspberry Pi's 32-bit ARM systems with Debian's arm-linux-gnueabihf toolchain
# (package g++-arm-linux-gnueabihf).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(HAT_CROSS_TRIPLE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
