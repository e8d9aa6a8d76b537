# hat_program(<name> SOURCES <file>... [BOARD <library>] [VIRTUAL]) builds a program for the
# board: its SOURCES with the key pad, the panel driver, the graphics library and the board layer
# of a board library (BOARD, one of HAT_BOARD_LIBRARIES; by default the first one this build has,
# lgpio where it can), linked against that library: the real library, or the virtual HAT where
# the library is not installed (cmake/board_libraries.cmake). VIRTUAL puts it on the virtual HAT
# whatever the build found. The two demo programs are built by it, and so is any program of
# your own (examples/).
#
# The board layer of each library is compiled once, as the object library hat_board_<library>
# (hat_board_<library>_on_virtual_hat for VIRTUAL): against the library's own headers, with the
# layers' shared reports. The demo's picture fruits24.bmp is copied into the build directory,
# where a program started there finds it as ./fruits24.bmp.
#
# The project's folders, as seen from here: a program's own CMakeLists.txt may start a project()
# of its own (examples/), which moves PROJECT_SOURCE_DIR.
get_filename_component(hat_top_source_dir ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(hat_top_binary_dir ${PROJECT_BINARY_DIR})
# hat_lto_copy(<target>) makes <target>_lto (once): the same library, of the same kind, from the
# same sources with the same settings and links, compiled for link-time optimisation.
function(hat_lto_copy target)
  if(TARGET ${target}_lto)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(absolute)
  foreach(source IN LISTS sources)
    if(IS_ABSOLUTE "${source}")
      list(APPEND absolute ${source})
    else()
      list(APPEND absolute ${dir}/${source})
    endif()
  endforeach()
  if(type STREQUAL "OBJECT_LIBRARY")
    add_library(${target}_lto OBJECT ${absolute})
  else()
    add_library(${target}_lto STATIC ${absolute})
  endif()
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES INCLUDE_DIRECTORIES
          INTERFACE_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
    get_target_property(value ${target} ${property})
    if(value)
      set_property(TARGET ${target}_lto PROPERTY ${property} "${value}")
    endif()
  endforeach()
  set_target_properties(${target}_lto PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)
endfunction()

function(hat_program name)
  cmake_parse_arguments(ARG "VIRTUAL" "BOARD" "SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "hat_program(${name}): SOURCES needed")
  endif()
  if(NOT ARG_BOARD)
    foreach(library IN LISTS HAT_BOARD_LIBRARIES)
      string(TOUPPER ${library} upper)
      if(NOT HAT_${upper}_BACKEND STREQUAL "none")
        set(ARG_BOARD ${library})
        break()
      endif()
    endforeach()
  endif()
  if(NOT ARG_BOARD IN_LIST HAT_BOARD_LIBRARIES)
    message(FATAL_ERROR
      "hat_program(${name}): BOARD ${ARG_BOARD} is not one of ${HAT_BOARD_LIBRARIES}")
  endif()
  string(TOUPPER ${ARG_BOARD} upper)
  if(ARG_VIRTUAL)
    set(layer hat_board_${ARG_BOARD}_on_virtual_hat)
    set(library vhat_${ARG_BOARD})
  else()
    if(HAT_${upper}_BACKEND STREQUAL "none")
      message(FATAL_ERROR "hat_program(${name}): this build has no ${ARG_BOARD} library")
    endif()
    set(layer hat_board_${ARG_BOARD})
    set(library hat_${ARG_BOARD})
  endif()

  if(NOT TARGET ${layer})
    # Both board layers report on standard error through board/board_report.cpp.
    add_library(${layer} OBJECT ${HAT_${upper}_BOARD_SOURCES}
      ${hat_top_source_dir}/board/board_report.cpp)
    target_include_directories(${layer} PUBLIC ${hat_top_source_dir})
    target_link_libraries(${layer} PUBLIC ${library})
  endif()

  # On the virtual HAT with HAT_LTO the program is linked with link-time optimisation from its
  # own copies of the key pad, the panel driver, the board layer and the shim, made for it
  # (hat_lto_copy): the key test's read crosses all of them, every microsecond of the HAT's
  # clock. Every other link of those parts (the tests', the installed library's) takes the
  # plain objects.
  set(parts hat_key hat_lcd ${layer})
  if(HAT_LTO AND (ARG_VIRTUAL OR HAT_${upper}_BACKEND STREQUAL "virtual"))
    set(lto ON)
    list(TRANSFORM parts APPEND _lto)
    foreach(part hat_key hat_lcd ${layer} vhat_${ARG_BOARD})
      hat_lto_copy(${part})
    endforeach()
    set(library vhat_${ARG_BOARD}_lto)
  else()
    set(lto OFF)
  endif()
  list(TRANSFORM parts REPLACE "(.+)" "$<TARGET_OBJECTS:\\1>")
  add_executable(${name} ${ARG_SOURCES} ${parts})
  target_include_directories(${name} PRIVATE ${hat_top_source_dir})
  target_link_libraries(${name} PRIVATE hat_gui ${library})
  if(lto)
    set_target_properties(${name} PROPERTIES INTERPROCEDURAL_OPTIMIZATION ON)
    # GCC 12 sees std::string's concatenations in the board layer's reports, inlined at the
    # link, overflow a string's inner buffer that they do not use (its known false positive).
    target_link_options(${name} PRIVATE -Wno-stringop-overflow)
  endif()
  # What it runs on, for hat_add_test() (cmake/hat_add_test.cmake): virtual or real.
  if(ARG_VIRTUAL)
    set_target_properties(${name} PROPERTIES HAT_BACKEND virtual)
  else()
    set_target_properties(${name} PROPERTIES HAT_BACKEND ${HAT_${upper}_BACKEND})
  endif()

  if(NOT TARGET hat_picture)
    add_custom_command(OUTPUT ${hat_top_binary_dir}/fruits24.bmp
      COMMAND ${CMAKE_COMMAND} -E copy ${hat_top_source_dir}/assets/fruits24.bmp
              ${hat_top_binary_dir}/fruits24.bmp
      DEPENDS ${hat_top_source_dir}/assets/fruits24.bmp)
    add_custom_target(hat_picture ALL DEPENDS ${hat_top_binary_dir}/fruits24.bmp)
  endif()
  add_dependencies(${name} hat_picture)
endfunction()
