# What the cross toolchain files share: Debian's cross compilers for HAT_CROSS_TRIPLE (packages
# g++-HAT_CROSS_TRIPLE), and libraries, headers and packages searched below the target's root
# /usr/HAT_CROSS_TRIPLE only (HAT_BUILD_BOARD_LIBS adds the board libraries it builds there).
# The including file sets CMAKE_SYSTEM_PROCESSOR and HAT_CROSS_TRIPLE first.
set(CMAKE_SYSTEM_NAME Linux)
find_program(HAT_CROSS_CC ${HAT_CROSS_TRIPLE}-gcc)
find_program(HAT_CROSS_CXX ${HAT_CROSS_TRIPLE}-g++)
if(NOT HAT_CROSS_CC OR NOT HAT_CROSS_CXX)
  message(FATAL_ERROR "The ${HAT_CROSS_TRIPLE} cross compilers are not installed: "
    "sudo apt-get install g++-${HAT_CROSS_TRIPLE}")
endif()
set(CMAKE_C_COMPILER ${HAT_CROSS_CC})
set(CMAKE_CXX_COMPILER ${HAT_CROSS_CXX})
set(CMAKE_FIND_ROOT_PATH /usr/${HAT_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks at the target's packages only, never this machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${HAT_CROSS_TRIPLE}/lib/pkgconfig)
