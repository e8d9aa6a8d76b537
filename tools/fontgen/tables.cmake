# Runs fontgen for the three glyph tables into WORK_DIR. MODE=check compares the results with the
# committed files in SOURCE_DIR/gui byte for byte; MODE=regen copies them over the committed files
# once all three have been made. A check that cannot run reports itself skipped, or fails when
# REQUIRED is on (HAT_REQUIRE_TESTS, as in CI).
#   cmake -DMODE=check|regen [-DREQUIRED=ON] -DFONTGEN=<fontgen> -DLATIN=<ttf> -DCJK=<ttc>
#         -DSOURCE_DIR=<repo> -DWORK_DIR=<scratch dir> -P tables.cmake
foreach(var MODE SOURCE_DIR WORK_DIR LATIN CJK)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "tables.cmake: ${var} is not set")
  endif()
endforeach()

set(missing "")
if("${FONTGEN}" STREQUAL "" OR NOT EXISTS "${FONTGEN}")
  set(missing "fontgen was not built (FreeType not found)")
elseif(NOT EXISTS "${LATIN}")
  set(missing "${LATIN} is not installed")
elseif(NOT EXISTS "${CJK}")
  set(missing "${CJK} is not installed")
endif()
if(missing)
  if(MODE STREQUAL "check" AND NOT REQUIRED)
    message("fontgen check skipped: ${missing}")
    return()
  endif()
  message(FATAL_ERROR "cannot regenerate the font tables: ${missing}")
endif()

# kind, font, file
set(tables "font16|${LATIN}|font16.cpp" "font24|${LATIN}|font24.cpp" "cn24|${CJK}|font24x24_cn.cpp")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
foreach(table IN LISTS tables)
  string(REPLACE "|" ";" fields "${table}")
  list(GET fields 0 kind)
  list(GET fields 1 font)
  list(GET fields 2 name)
  execute_process(COMMAND "${FONTGEN}" ${kind} "${font}"
    OUTPUT_FILE "${WORK_DIR}/${name}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "fontgen ${kind} ${font} failed: ${status}")
  endif()
endforeach()

set(stale "")
foreach(table IN LISTS tables)
  string(REPLACE "|" ";" fields "${table}")
  list(GET fields 2 name)
  if(MODE STREQUAL "regen")
    file(COPY_FILE "${WORK_DIR}/${name}" "${SOURCE_DIR}/gui/${name}")
    message(STATUS "wrote gui/${name}")
  else()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
      "${WORK_DIR}/${name}" "${SOURCE_DIR}/gui/${name}" RESULT_VARIABLE differs)
    if(NOT differs EQUAL 0)
      list(APPEND stale "gui/${name}")
    endif()
  endif()
endforeach()
if(stale)
  message(FATAL_ERROR "${stale} differ from what fontgen makes now (see ${WORK_DIR}); "
    "run the regen-fonts target and review the change")
endif()
