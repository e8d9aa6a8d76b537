# Proof that the virtual HAT's declarations agree with the real board libraries' headers, built
# wherever those headers are found (CI builds the libraries from their sources):
# - the virtual HAT's definition files are compiled with the real header in place of its own, so
#   a function whose signature differs is a conflicting declaration of a C function and fails to
#   compile;
# - every constant of the virtual HAT's header is compared with the real header's value;
# - a test shows that a changed signature does fail against the real header;
# - lguErrorText gives the library's texts, and lgChipInfo_t and lgLineInfo_t have its layout.
if(NOT TARGET vhat_core)
  return()
endif()

# check_vhat_api_<lib>: the definitions of virtual_hat_<lib> and the constants of the virtual
# HAT's <headers>, compiled against the real headers in <include_dir>.
function(hat_vhat_api_check lib include_dir)
  set(headers ${ARGN})
  get_target_property(sources vhat_${lib} SOURCES)
  get_target_property(source_dir vhat_${lib} SOURCE_DIR)
  list(TRANSFORM sources PREPEND ${source_dir}/ REGEX "^[^/]")

  set(generated ${CMAKE_CURRENT_BINARY_DIR}/vhat_api_check/${lib}_constants.cpp)
  set(text "// Generated from the virtual HAT's headers: each constant against the real header.\n")
  foreach(h IN LISTS headers)
    string(APPEND text "#include <${h}>\n")
  endforeach()
  foreach(h IN LISTS headers)
    set(virtual_header ${PROJECT_SOURCE_DIR}/virtual_hat/shims/include/${h})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${virtual_header})
    file(STRINGS ${virtual_header} defines REGEX "^#define [A-Za-z_0-9]+ ")
    foreach(line IN LISTS defines)
      string(REGEX REPLACE "//.*$" "" line "${line}")
      string(REGEX MATCH "^#define ([A-Za-z_0-9]+) +(.+)$" matched "${line}")
      string(STRIP "${CMAKE_MATCH_2}" value)
      string(APPEND text "static_assert((${CMAKE_MATCH_1}) == (${value}), "
        "\"${CMAKE_MATCH_1} of virtual_hat/shims/include/${h} is not the library's\");\n")
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT ${generated} CONTENT "${text}" @ONLY)

  add_library(check_vhat_api_${lib} OBJECT ${sources} ${generated})
  # The real headers first and as ordinary include directories, so that they win over any other.
  target_include_directories(check_vhat_api_${lib} BEFORE PRIVATE ${include_dir})
  target_link_libraries(check_vhat_api_${lib} PRIVATE vhat_core)
endfunction()

# Every board library found, with the headers its board layer includes.
foreach(library IN LISTS HAT_BOARD_LIBRARIES)
  string(TOUPPER ${library} upper)
  if(HAT_${upper}_FOUND)
    hat_vhat_api_check(${library} ${HAT_${upper}_INCLUDE_DIR} ${HAT_${upper}_HEADERS})
  endif()
endforeach()
# lgpio's error texts and structures.
if(HAT_LGPIO_FOUND)
  add_test(NAME vhat_api.changed_signature_fails_against_lgpio_h
    COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DINCLUDE_DIR=${HAT_LGPIO_INCLUDE_DIR}
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/vhat_api_check
            -P ${PROJECT_SOURCE_DIR}/cmake/vhat_api_mismatch.cmake)
  # The library's error texts and its structures' layout: the same program on both.
  add_executable(vhat_library_facts_real ${PROJECT_SOURCE_DIR}/tests/api/library_facts.cpp)
  target_link_libraries(vhat_library_facts_real PRIVATE hat_lgpio)
  add_executable(vhat_library_facts_virtual ${PROJECT_SOURCE_DIR}/tests/api/library_facts.cpp)
  target_link_libraries(vhat_library_facts_virtual PRIVATE vhat_lgpio)
  add_test(NAME vhat_api.error_texts_and_structures_are_the_librarys
    COMMAND ${CMAKE_COMMAND} -DFIRST=$<TARGET_FILE:vhat_library_facts_real>
            -DSECOND=$<TARGET_FILE:vhat_library_facts_virtual>
            -P ${PROJECT_SOURCE_DIR}/cmake/vhat_compare_outputs.cmake)
endif()

# Which programs a Raspberry Pi with some of the libraries gets (configure and build from
# scratch in the build tree; needs the libraries built here).
if(HAT_BUILD_BOARD_LIBS AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME board_selection.by_what_is_installed
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/board_selection
            -DLIBS=${hat_board_libs_prefix} -DGENERATOR=${CMAKE_GENERATOR}
            -P ${PROJECT_SOURCE_DIR}/cmake/board_selection_check.cmake)
  set_tests_properties(board_selection.by_what_is_installed PROPERTIES TIMEOUT 600)
endif()
