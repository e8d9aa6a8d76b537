# Debian packages of the programs, made by CPack from a build against the real libraries (the
# cross builds, presets arm32 and arm64: `cpack` in build/<preset>, or the test package.debs):
#   hat-demo           hat_demo_lgpio, the picture and the service; needs Raspberry Pi OS's
#                      lgpio runtime package, liblgpio1;
#   hat-demo-wiringpi  hat_demo_wiringpi; needs hat-demo (the picture) and the wiringPi
#                      project's package, wiringpi.
# Both install under /usr. The library for programs of your own (component dev) is not packaged.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(hat_deb_arch arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(hat_deb_arch armhf)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(hat_deb_arch amd64)
else()
  set(hat_deb_arch ${CMAKE_SYSTEM_PROCESSOR})
endif()
# What the programs link besides their board library: the C and C++ runtimes of Debian 12 and
# Raspberry Pi OS bookworm, whose compiler (g++ 12) built them. A cross build cannot ask
# dpkg-shlibdeps, which reads this machine's packages.
set(hat_deb_runtime "libc6 (>= 2.36), libstdc++6 (>= 12), libgcc-s1")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hat-demo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "hat_demo")
set(CPACK_PACKAGE_CONTACT "hat_demo developers <hat-demo@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# The programs without their debugging information, as a distribution ships them.
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL)
foreach(library IN LISTS HAT_BOARD_LIBRARIES)
  string(TOUPPER ${library} upper)
  if(TARGET ${HAT_${upper}_PROGRAM})
    list(APPEND CPACK_COMPONENTS_ALL ${library})
  endif()
endforeach()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${hat_deb_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_LGPIO_PACKAGE_NAME hat-demo)
set(CPACK_DEBIAN_LGPIO_PACKAGE_DEPENDS "liblgpio1, ${hat_deb_runtime}")
# Its maintainer scripts, in the shape debhelper gives a service installed without being enabled
# or started: systemd reloaded on install and upgrade (a running service restarted), the service
# stopped on remove, disabled on purge (cmake/install/debian/). Mode 0755, as dpkg wants them.
set(CPACK_DEBIAN_LGPIO_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/install/debian/postinst
  ${CMAKE_CURRENT_LIST_DIR}/install/debian/prerm
  ${CMAKE_CURRENT_LIST_DIR}/install/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_LGPIO_DESCRIPTION
  "Demo and test of the 1.44-inch LCD and key pad HAT for the Raspberry Pi (lgpio)\nhat_demo_lgpio shows a drawing and a picture on the HAT's panel, then tests its eleven keys.\nThe service hat-demo runs it at boot once enabled.")
set(CPACK_DEBIAN_WIRINGPI_PACKAGE_NAME hat-demo-wiringpi)
set(CPACK_DEBIAN_WIRINGPI_PACKAGE_DEPENDS
  "hat-demo (= ${PROJECT_VERSION}), wiringpi, ${hat_deb_runtime}")
set(CPACK_COMPONENT_WIRINGPI_DESCRIPTION
  "Demo and test of the 1.44-inch LCD and key pad HAT for the Raspberry Pi (wiringPi)\nhat_demo_wiringpi runs the same demo as hat_demo_lgpio on the wiringPi library.")
include(CPack)

# The test of the packages: built by cpack, their control fields, contents and maintainer
# scripts checked, the service's sandbox rated, hat-demo unpacked as a Pi would have it
# (cmake/package_check.cmake), then its hat_demo_lgpio run under qemu-user over the stand-in
# beside the x86 program (cmake/qemu_check.cmake).
if(HAT_QEMU_CHECK_READY AND TARGET hat_demo_lgpio AND TARGET hat_demo_wiringpi)
  set(hat_package_root ${PROJECT_BINARY_DIR}/package-root)
  # The packaged unit's sandbox is rated too (cmake/service_check.cmake).
  find_program(HAT_SYSTEMD_ANALYZE systemd-analyze)
  if(NOT HAT_SYSTEMD_ANALYZE)
    set(HAT_SYSTEMD_ANALYZE "")
    hat_cannot_run("systemd-analyze not found (Debian: systemd): package.debs does not rate the packaged service")
  endif()
  add_test(NAME package.debs
    COMMAND ${CMAKE_COMMAND} -DBINARY_DIR=${PROJECT_BINARY_DIR} -DCPACK=${CMAKE_CPACK_COMMAND}
            -DANALYZE=${HAT_SYSTEMD_ANALYZE} -DREQUIRED=${HAT_REQUIRE_TESTS}
            -DARCH=${hat_deb_arch} -DVERSION=${PROJECT_VERSION} -DTRIPLE=${HAT_CROSS_TRIPLE}
            -DROOT=${hat_package_root} -DLGPIO_LIB=${HAT_LGPIO_LIB}
            -P ${PROJECT_SOURCE_DIR}/cmake/package_check.cmake)
  set_tests_properties(package.debs PROPERTIES FIXTURES_SETUP hat_debs TIMEOUT 300)
  # The first press well after the key test's start, which under qemu on a loaded machine comes
  # as late as 6.7 s (a press over before then is never seen), each press a second long as the
  # build's program's are, and the stop 1.5 s after the last release.
  hat_qemu_standin_test(NAME qemu.package_lgpio_pi4
    PROGRAM ${hat_package_root}/usr/bin/hat_demo_lgpio
    REFERENCE ${hat_qemu_reference}/hat_demo_lgpio
    BOARD pi4 KEYS "8000:K1~1000 10000:UP~1000 12000:CENTER~1000" STOP_MS 14500)
  set_tests_properties(qemu.package_lgpio_pi4 PROPERTIES FIXTURES_REQUIRED hat_debs
    ENVIRONMENT "GUEST_LIBRARY_PATH=${hat_package_root}/usr/lib/${HAT_CROSS_TRIPLE}")
  # Both packages installed, upgraded, removed and purged by dpkg in a Debian root of their
  # architecture under qemu-user (tests/cross/debian-install), in the 64-bit build. The root is
  # bootstrapped once from Debian's mirror (about a minute and a half, 225 MB) and kept beside
  # the build directories, so that a build made anew reuses it.
  if(hat_deb_arch STREQUAL "arm64")
    get_filename_component(hat_debian_root_default ${PROJECT_BINARY_DIR}/../debian-root-arm64
      ABSOLUTE)
    set(HAT_DEBIAN_ROOT_CACHE ${hat_debian_root_default} CACHE PATH
      "Where the package test keeps its bootstrapped Debian arm64 root")
    find_program(HAT_DEBOOTSTRAP debootstrap PATHS /usr/sbin /sbin)
    find_program(HAT_QEMU_AARCH64_STATIC qemu-aarch64-static)
    if(NOT HAT_DEBOOTSTRAP OR NOT HAT_QEMU_AARCH64_STATIC)
      hat_cannot_run("debootstrap or qemu-aarch64-static not found (Debian: debootstrap qemu-user-static): package.installs_and_purges_in_debian will skip")
    endif()
    add_test(NAME package.installs_and_purges_in_debian
      COMMAND ${PROJECT_SOURCE_DIR}/tests/cross/debian-install arm64 ${HAT_DEBIAN_ROOT_CACHE}
              ${PROJECT_BINARY_DIR}/debian-install ${PROJECT_BINARY_DIR}/packages
              ${PROJECT_VERSION} ${HAT_LGPIO_LIB} ${HAT_WIRINGPI_LIB} ${HAT_REQUIRE_TESTS})
    set_tests_properties(package.installs_and_purges_in_debian PROPERTIES
      FIXTURES_REQUIRED hat_debs SKIP_RETURN_CODE 77 TIMEOUT 900)
  endif()
endif()
