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

  add_executable(${name} ${ARG_SOURCES}
    $<TARGET_OBJECTS:hat_key> $<TARGET_OBJECTS:hat_lcd> $<TARGET_OBJECTS:${layer}>)
  target_include_directories(${name} PRIVATE ${hat_top_source_dir})
  target_link_libraries(${name} PRIVATE hat_gui ${library})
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
