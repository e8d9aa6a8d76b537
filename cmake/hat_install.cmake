# cmake --install: the programs, their picture, the service, and the library for programs of
# your own.
#
# - bin/: the demo programs this build has (install components lgpio and wiringpi, one a
#   library, which the Debian packages are made of; see cmake/hat_package.cmake);
# - lib/hat-demo/: the virtual HAT's modules, libvhat_NAME.so, loaded when a view, a recording or
#   a capture is asked for;
# - share/hat-demo/fruits24.bmp: the picture, which an installed program finds from its own bin/
#   when ./fruits24.bmp is absent (app/picture.h);
# - lib/systemd/system/hat-demo.service: runs hat_demo_lgpio at boot once enabled (docs/pi.md, "Run
#   at boot"); installed, never enabled;
# - the library (component dev): hat::gui (the drawing library), hat::board (the key pad, the
#   panel driver and the board layer of HAT_INSTALL_BOARD, on its real library or the virtual
#   HAT as this build has it), their headers in include/hat/ (included as in the tree:
#   "gui/lcd_gui.h"), the CMake package hat_demo (find_package(hat_demo) gives hat::gui,
#   hat::board, hat_program() and, on the virtual HAT, hat_add_test() with its runner
#   bin/hat-golden) and the pkg-config file hat_demo.pc.
include(CMakePackageConfigHelpers)

# ---- Programs, picture, service ----
foreach(library IN LISTS HAT_BOARD_LIBRARIES)
  string(TOUPPER ${library} upper)
  if(TARGET ${HAT_${upper}_PROGRAM})
    install(TARGETS ${HAT_${upper}_PROGRAM} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
      COMPONENT ${library})
  endif()
endforeach()
# The picture and the service go with the first library's package (hat-demo); the others'
# packages depend on it.
list(GET HAT_BOARD_LIBRARIES 0 hat_main_component)
# The virtual HAT's modules (the window, the recordings' and the PNG encoders), which a program on
# the virtual HAT, and the kernel-device stand-in, load from here when a view, a recording or a
# capture is asked for (virtual_hat/frontends/module_loader.h): with the first program where it
# runs on the virtual HAT, else with the stand-in (a program on its real library needs none).
get_property(hat_modules GLOBAL PROPERTY VHAT_MODULES)
string(TOUPPER ${hat_main_component} hat_main_upper)
if(HAT_${hat_main_upper}_BACKEND STREQUAL "virtual")
  set(hat_modules_component ${hat_main_component})
else()
  set(hat_modules_component hat-run)
endif()
if(hat_modules)
  install(TARGETS ${hat_modules} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/hat-demo
    COMPONENT ${hat_modules_component})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/assets/fruits24.bmp
  DESTINATION ${CMAKE_INSTALL_DATADIR}/hat-demo COMPONENT ${hat_main_component})
if(TARGET hat_demo_lgpio)
  # Written at install time, for the prefix installed to (a package's /usr, or
  # cmake --install --prefix). lib/, not the multiarch library directory: where systemd looks
  # for units under /usr and /usr/local alike.
  set(hat_unit_in ${CMAKE_CURRENT_LIST_DIR}/install/hat-demo.service.in)
  install(CODE "
    set(HAT_UNIT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/hat-demo.service\")
    message(STATUS \"Installing: \${unit}\")
    configure_file(\"${hat_unit_in}\" \"\${unit}\" @ONLY)
    " COMPONENT ${hat_main_component})
endif()

# ---- The library for programs of your own ----
set(hat_install_default "")
foreach(library IN LISTS HAT_BOARD_LIBRARIES)
  string(TOUPPER ${library} upper)
  if(NOT hat_install_default AND NOT HAT_${upper}_BACKEND STREQUAL "none")
    set(hat_install_default ${library})
  endif()
endforeach()
set(HAT_INSTALL_BOARD "${hat_install_default}" CACHE STRING
  "The board library whose board layer the installed library hat::board carries")
if(NOT HAT_INSTALL_BOARD IN_LIST HAT_BOARD_LIBRARIES)
  message(FATAL_ERROR "HAT_INSTALL_BOARD must be one of ${HAT_BOARD_LIBRARIES}, not '${HAT_INSTALL_BOARD}'")
endif()
string(TOUPPER ${HAT_INSTALL_BOARD} hat_upper)
set(hat_backend ${HAT_${hat_upper}_BACKEND})
if(hat_backend STREQUAL "none")
  message(STATUS "The installed library is left out: this build has no ${HAT_INSTALL_BOARD} library")
  return()
endif()
set(hat_include_dest ${CMAKE_INSTALL_INCLUDEDIR}/hat)
set(hat_cmake_dest ${CMAKE_INSTALL_LIBDIR}/cmake/hat_demo)

# hat::board: the same objects the programs of this build link.
add_library(hat_board STATIC $<TARGET_OBJECTS:hat_key> $<TARGET_OBJECTS:hat_lcd>
  $<TARGET_OBJECTS:hat_board_${HAT_INSTALL_BOARD}>)
target_include_directories(hat_board PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
  $<INSTALL_INTERFACE:${hat_include_dest}>)
set_target_properties(hat_gui PROPERTIES EXPORT_NAME gui)
set_target_properties(hat_fonts PROPERTIES EXPORT_NAME fonts)
set_target_properties(hat_board PROPERTIES EXPORT_NAME board)
set(hat_export_targets hat_gui hat_fonts hat_board)
if(hat_backend STREQUAL "virtual")
  # The virtual HAT goes with it, its libraries exported beside hat::board. Nobody outside
  # includes their headers: their include directory, the source tree, stays in the build.
  # The shim and every library of this project it links, found by walking its links, so that
  # a library added to the virtual HAT is exported without a change here.
  set(hat_vhat_targets)
  set(pending vhat_${HAT_INSTALL_BOARD})
  while(pending)
    list(POP_FRONT pending target)
    if(target IN_LIST hat_vhat_targets OR target IN_LIST hat_export_targets)
      continue()
    endif()
    list(APPEND hat_vhat_targets ${target})
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    set(hat_deps_${target})
    foreach(link IN LISTS links interface_links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(TARGET "${link}")
        get_target_property(imported ${link} IMPORTED)
        if(NOT imported)
          list(APPEND pending ${link})
          list(APPEND hat_deps_${target} ${link})
        endif()
      endif()
    endforeach()
  endwhile()
  # Each before the libraries it links (a static link's order): a library found before one
  # that links it moves behind it, until none is.
  set(moved ON)
  while(moved)
    set(moved OFF)
    foreach(target IN LISTS hat_vhat_targets)
      list(FIND hat_vhat_targets ${target} at)
      foreach(dep IN LISTS hat_deps_${target})
        list(FIND hat_vhat_targets ${dep} dep_at)
        if(dep_at GREATER_EQUAL 0 AND dep_at LESS at)
          list(REMOVE_AT hat_vhat_targets ${dep_at})
          list(APPEND hat_vhat_targets ${dep})
          set(moved ON)
          break()
        endif()
      endforeach()
      if(moved)
        break()
      endif()
    endforeach()
  endwhile()
  foreach(target IN LISTS hat_vhat_targets)
    get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
    if(dirs)
      set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
        "$<BUILD_INTERFACE:${dirs}>")
    endif()
  endforeach()
  target_link_libraries(hat_board PUBLIC hat_gui vhat_${HAT_INSTALL_BOARD})
  list(APPEND hat_export_targets ${hat_vhat_targets})
  # The static libraries in link order, and what they need besides (what needs libpng, libwebp,
  # giflib or SDL2 is in the modules, installed above).
  set(hat_pc_requires "")
  set(hat_pc_libs "")
  foreach(target IN LISTS hat_vhat_targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      string(APPEND hat_pc_libs " -l${target}")
    endif()
  endforeach()
  foreach(library IN LISTS CMAKE_DL_LIBS)
    string(APPEND hat_pc_libs " -l${library}")
  endforeach()
  string(STRIP "${hat_pc_libs}" hat_pc_libs)
else()
  # The real library is found again where the program is built (the package's config file).
  target_link_libraries(hat_board PUBLIC hat_gui $<BUILD_INTERFACE:hat_${HAT_INSTALL_BOARD}>
    $<INSTALL_INTERFACE:hat::board_library>)
  set(hat_pc_requires "")
  set(hat_pc_libs "-l${HAT_${hat_upper}_LIBRARY}")
  get_filename_component(HAT_PACKAGE_LIBRARY_HINT "${HAT_${hat_upper}_LIB}" DIRECTORY)
endif()
target_include_directories(hat_gui INTERFACE $<INSTALL_INTERFACE:${hat_include_dest}>)
set(HAT_PACKAGE_BOARD ${HAT_INSTALL_BOARD})
set(HAT_PACKAGE_BACKEND ${hat_backend})
set(HAT_PACKAGE_LIBRARY ${HAT_${hat_upper}_LIBRARY})

# hat_add_test() and its runner hat-golden (hat::golden), where the library is on the virtual HAT.
if(hat_backend STREQUAL "virtual" AND TARGET hat-golden)
  set_target_properties(hat-golden PROPERTIES EXPORT_NAME golden)
  list(APPEND hat_export_targets hat-golden)
endif()
install(TARGETS ${hat_export_targets} EXPORT hat_demo_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT dev)
# The headers a program includes, and those they include.
foreach(header app/key.h board/board_io.h gui/fonts.h gui/lcd_gui.h lcd/lcd_1inch44.h)
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${hat_include_dest}/${dir}
    COMPONENT dev)
endforeach()
install(EXPORT hat_demo_targets NAMESPACE hat:: DESTINATION ${hat_cmake_dest}
  FILE hat_demo-targets.cmake COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/install/hat_demo-config.cmake.in
  ${PROJECT_BINARY_DIR}/hat_demo-config.cmake INSTALL_DESTINATION ${hat_cmake_dest})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/hat_demo-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/hat_demo-config.cmake
  ${PROJECT_BINARY_DIR}/hat_demo-config-version.cmake ${CMAKE_CURRENT_LIST_DIR}/hat_add_test.cmake
  DESTINATION ${hat_cmake_dest} COMPONENT dev)
# Paths from the .pc file's own directory, so that a staged or moved prefix works.
file(RELATIVE_PATH hat_pc_includedir ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
  ${CMAKE_INSTALL_PREFIX}/${hat_include_dest})
configure_file(${CMAKE_CURRENT_LIST_DIR}/install/hat_demo.pc.in ${PROJECT_BINARY_DIR}/hat_demo.pc
  @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/hat_demo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)
