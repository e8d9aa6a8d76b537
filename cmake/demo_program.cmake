# hat_demo_program(<name> BOARD_LAYER <target> BOARD_SOURCES <files> LIBRARY <target>) defines one
# demo program: the shared code (scenes, key pad, panel driver, graphics), its board layer (an
# object library <target> of <files> and the layers' shared reports, compiled against the
# library's headers) and the board library LIBRARY (hat_lgpio or hat_wiringpi: the real library
# or the virtual HAT). The demo reads ./fruits24.bmp from its working directory, so the picture
# is copied beside the program.
function(hat_demo_program name)
  cmake_parse_arguments(ARG "" "BOARD_LAYER;LIBRARY" "BOARD_SOURCES" ${ARGN})
  if(NOT ARG_BOARD_LAYER OR NOT ARG_BOARD_SOURCES OR NOT ARG_LIBRARY)
    message(FATAL_ERROR "hat_demo_program(${name}): BOARD_LAYER, BOARD_SOURCES and LIBRARY needed")
  endif()
  # Both board layers report on standard error through board/board_report.cpp.
  add_library(${ARG_BOARD_LAYER} OBJECT ${ARG_BOARD_SOURCES}
    ${PROJECT_SOURCE_DIR}/board/board_report.cpp)
  target_include_directories(${ARG_BOARD_LAYER} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ARG_BOARD_LAYER} PUBLIC ${ARG_LIBRARY})

  add_executable(${name}
    $<TARGET_OBJECTS:hat_main> $<TARGET_OBJECTS:hat_key> $<TARGET_OBJECTS:hat_lcd>
    $<TARGET_OBJECTS:${ARG_BOARD_LAYER}>)
  target_link_libraries(${name} PRIVATE hat_gui ${ARG_LIBRARY})

  if(NOT TARGET hat_picture)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/fruits24.bmp
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/assets/fruits24.bmp
              ${PROJECT_BINARY_DIR}/fruits24.bmp
      DEPENDS ${PROJECT_SOURCE_DIR}/assets/fruits24.bmp)
    add_custom_target(hat_picture ALL DEPENDS ${PROJECT_BINARY_DIR}/fruits24.bmp)
  endif()
  add_dependencies(${name} hat_picture)
endfunction()
