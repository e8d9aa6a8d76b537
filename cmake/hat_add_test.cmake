# hat_add_test(NAME <name> COMMAND <target or path> [ARGS <arg>...] [KEYS <script or file>]
#              [STOP_AT <ms>] [GOLDEN <dir>] [EXPECT_STDOUT <file>] [IGNORE_OUTPUT <regex>...]
#              [BOARD pi4|pi5] [ENV <NAME=VALUE>...])
# adds the ctest test <name>: the program (a target built on the virtual HAT, such as one of
# hat_program(), or the path of such a program) runs on the virtual clock with the key script,
# stopped at STOP_AT milliseconds on the HAT's clock; its frames are compared with the golden
# frames in GOLDEN (frames.tsv and frame-NNNN.png, as HAT_CAPTURE writes them: each frame's
# number, HAT-clock time, backlight and every pixel) and its standard output with the file
# EXPECT_STDOUT (byte for byte, leaving out the lines in which an IGNORE_OUTPUT pattern, an
# ECMAScript regular expression, is found). KEYS is a script ("600:K1~500 1200:UP+") or, without
# a colon in it, a file of one (events separated by blanks or lines, # to the end of a line a
# comment). Relative paths are from the calling CMakeLists.txt's folder.
#
#   HAT_UPDATE_GOLDEN=1 ctest -R <name>    writes the goldens from the run, on purpose
#
# A test never writes its goldens otherwise. A failure names the frame (number, HAT time, how many
# pixels differ, the first with the wanted and the actual colour) or the first differing output
# line, and keeps the run's frames, the pictures of each differing frame (actual, diff, side by
# side) and the output in <build dir of the caller>/hat-tests/<name>/. Each test has its own
# capture directory and board, so tests run side by side. The runner is hat-golden.
if(COMMAND hat_add_test)
  return()
endif()
function(hat_add_test)
  cmake_parse_arguments(PARSE_ARGV 0 ARG ""
    "NAME;COMMAND;KEYS;STOP_AT;GOLDEN;EXPECT_STDOUT;BOARD" "ARGS;IGNORE_OUTPUT;ENV")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "hat_add_test: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_NAME OR NOT ARG_COMMAND)
    message(FATAL_ERROR "hat_add_test: NAME and COMMAND are needed")
  endif()
  # The project's own tree built without its tests (a Pi's build, a cross build).
  if(DEFINED HAT_TESTS AND NOT HAT_TESTS)
    return()
  endif()
  set(who "hat_add_test(${ARG_NAME})")
  if(NOT DEFINED ARG_GOLDEN AND NOT DEFINED ARG_EXPECT_STDOUT)
    message(FATAL_ERROR "${who}: nothing to compare: GOLDEN <dir>, EXPECT_STDOUT <file> or both")
  endif()
  if(DEFINED ARG_STOP_AT AND NOT ARG_STOP_AT MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${who}: STOP_AT ${ARG_STOP_AT} is not a number of milliseconds")
  endif()
  if(DEFINED ARG_BOARD AND NOT ARG_BOARD MATCHES "^(pi4|pi5)$")
    message(FATAL_ERROR "${who}: BOARD ${ARG_BOARD} is not pi4 or pi5")
  endif()
  # The tree's own runner, or the installed package's.
  if(TARGET hat-golden)
    set(runner $<TARGET_FILE:hat-golden>)
  elseif(TARGET hat::golden)
    set(runner $<TARGET_FILE:hat::golden>)
  else()
    message(STATUS "${who}: this build has no virtual HAT to test on (no hat-golden): not added")
    return()
  endif()
  if(TARGET ${ARG_COMMAND})
    get_target_property(backend ${ARG_COMMAND} HAT_BACKEND)
    if(backend AND NOT backend STREQUAL "virtual")
      message(STATUS "${who}: ${ARG_COMMAND} is built on the real board library, not on the "
        "virtual HAT: not added (its frames need the virtual clock)")
      return()
    endif()
    set(program $<TARGET_FILE:${ARG_COMMAND}>)
  else()
    set(program ${ARG_COMMAND})
    if(NOT IS_ABSOLUTE "${program}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${program}")
      set(program ${CMAKE_CURRENT_SOURCE_DIR}/${program})
    endif()
  endif()

  set(args --name ${ARG_NAME})
  string(REGEX REPLACE "[^A-Za-z0-9._-]" "_" dir_name "${ARG_NAME}")
  list(APPEND args --work ${CMAKE_CURRENT_BINARY_DIR}/hat-tests/${dir_name})
  if(DEFINED ARG_GOLDEN)
    cmake_path(ABSOLUTE_PATH ARG_GOLDEN BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND args --golden ${ARG_GOLDEN})
  endif()
  if(DEFINED ARG_EXPECT_STDOUT)
    cmake_path(ABSOLUTE_PATH ARG_EXPECT_STDOUT BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND args --expect-stdout ${ARG_EXPECT_STDOUT})
  endif()
  foreach(pattern IN LISTS ARG_IGNORE_OUTPUT)
    list(APPEND args --ignore-line ${pattern})
  endforeach()
  if(DEFINED ARG_KEYS AND NOT ARG_KEYS STREQUAL "")
    if(ARG_KEYS MATCHES ":")
      list(APPEND args --keys ${ARG_KEYS})
    else()
      cmake_path(ABSOLUTE_PATH ARG_KEYS BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND args --keys-file ${ARG_KEYS})
    endif()
  endif()
  if(DEFINED ARG_STOP_AT)
    list(APPEND args --stop-at ${ARG_STOP_AT})
  endif()
  if(DEFINED ARG_BOARD)
    list(APPEND args --board ${ARG_BOARD})
  endif()
  foreach(setting IN LISTS ARG_ENV)
    list(APPEND args --env ${setting})
  endforeach()
  add_test(NAME ${ARG_NAME} COMMAND ${runner} ${args} -- ${program} ${ARG_ARGS})
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS hat_golden TIMEOUT 300)
  # In the project's tree a test takes one of the machine's cores (cmake/test_cores.cmake).
  if(DEFINED HAT_TEST_CORE)
    set_tests_properties(${ARG_NAME} PROPERTIES RESOURCE_GROUPS ${HAT_TEST_CORE})
  endif()
endfunction()
