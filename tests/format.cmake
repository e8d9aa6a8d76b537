# Every C++ source of the project follows the one .clang-format style. The sources are globbed,
# not listed: a new file is checked without anyone adding it here.
find_program(HAT_CLANG_FORMAT NAMES clang-format-14 clang-format)
if(HAT_CLANG_FORMAT)
  file(GLOB_RECURSE hat_format_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/app/*.cpp ${PROJECT_SOURCE_DIR}/app/*.h
    ${PROJECT_SOURCE_DIR}/board/*.cpp ${PROJECT_SOURCE_DIR}/board/*.h
    ${PROJECT_SOURCE_DIR}/lcd/*.cpp ${PROJECT_SOURCE_DIR}/lcd/*.h
    ${PROJECT_SOURCE_DIR}/gui/*.cpp ${PROJECT_SOURCE_DIR}/gui/*.h
    ${PROJECT_SOURCE_DIR}/virtual_hat/*.cpp ${PROJECT_SOURCE_DIR}/virtual_hat/*.h
    ${PROJECT_SOURCE_DIR}/tools/*.cpp ${PROJECT_SOURCE_DIR}/tools/*.h
    ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
    ${PROJECT_SOURCE_DIR}/bench/*.cpp ${PROJECT_SOURCE_DIR}/bench/*.h
    ${PROJECT_SOURCE_DIR}/examples/*.cpp ${PROJECT_SOURCE_DIR}/examples/*.h
    ${PROJECT_SOURCE_DIR}/.ci/*.cpp ${PROJECT_SOURCE_DIR}/.ci/*.h)
  add_test(NAME format COMMAND ${HAT_CLANG_FORMAT} --dry-run --Werror ${hat_format_sources})
  # cmake --build --preset default --target format-all: every one of them formatted in place.
  add_custom_target(format-all COMMAND ${HAT_CLANG_FORMAT} -i ${hat_format_sources}
    COMMENT "clang-format -i on every C++ source" VERBATIM)
else()
  hat_cannot_run("clang-format not found (Debian: clang-format): the format test is not registered")
endif()
