# Cross build for the Raspberry Pi's 64-bit ARM systems with Debian's aarch64-linux-gnu toolchain
# (package g++-aarch64-linux-gnu).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(HAT_CROSS_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
