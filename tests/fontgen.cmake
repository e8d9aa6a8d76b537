# The committed glyph tables must be exactly what tools/fontgen makes from the installed fonts.
# Where FreeType or one of the fonts is missing the test reports itself skipped, and says why;
# under HAT_REQUIRE_TESTS (CI) configuring fails instead, and so would the test.
if(TARGET fontgen)
  set(hat_fontgen_exe $<TARGET_FILE:fontgen>)
else()
  set(hat_fontgen_exe "")
  hat_cannot_run("FreeType not found (Debian: libfreetype-dev): fontgen.tables_match will skip")
endif()
foreach(font IN ITEMS ${HAT_FONT_LATIN} ${HAT_FONT_CJK})
  if(NOT EXISTS ${font})
    hat_cannot_run("${font} is not installed (see tools/fontgen/README.md): fontgen.tables_match will skip")
  endif()
endforeach()
add_test(NAME fontgen.tables_match
  COMMAND ${CMAKE_COMMAND} -DMODE=check -DFONTGEN=${hat_fontgen_exe} -DREQUIRED=${HAT_REQUIRE_TESTS}
          -DLATIN=${HAT_FONT_LATIN} -DCJK=${HAT_FONT_CJK} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/fontgen-check
          -P ${PROJECT_SOURCE_DIR}/tools/fontgen/tables.cmake)
set_tests_properties(fontgen.tables_match PROPERTIES SKIP_REGULAR_EXPRESSION "fontgen check skipped")
