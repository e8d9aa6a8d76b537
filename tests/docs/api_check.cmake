# Every call that the library's headers declare stands in docs/api.md with its whole signature
# (return type, name, every parameter's type and name), so the reference cannot fall behind the
# headers: a call added, renamed or given another parameter fails this check until it is
# documented. cmake -DDOC=<docs/api.md> -DHEADERS=<header;...> -P api_check.cmake
if(NOT DOC OR NOT HEADERS)
  message(FATAL_ERROR "api_check: DOC and HEADERS needed")
endif()

# White space folded to one space, so that a declaration wrapped over lines in a header matches
# the one line of the reference.
function(fold text out)
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ ${DOC} doc)
fold("${doc}" doc)
set(missing)
set(found 0)
foreach(header IN LISTS HEADERS)
  file(READ ${header} text)
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  fold("${text}" text)
  # A semicolon would split the list below: each statement ends in "@" instead.
  string(REPLACE ";" "@" text "${text}")
  # A function's declaration: what stands between two statements, ending in a parameter list.
  string(REGEX MATCHALL "[^@{}]*\\([^()]*\\) *@" declarations "${text}")
  foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE " *@$" "" declaration "${declaration}")
    string(REPLACE "[[noreturn]] " "" declaration "${declaration}")
    string(REPLACE "extern \"C\" " "" declaration "${declaration}")
    string(STRIP "${declaration}" declaration)
    math(EXPR found "${found} + 1")
    string(FIND "${doc}" "${declaration}" at)
    if(at EQUAL -1)
      get_filename_component(name ${header} NAME)
      list(APPEND missing "  ${name}: ${declaration}")
    endif()
  endforeach()
endforeach()
if(found EQUAL 0)
  message(FATAL_ERROR "api_check: no declarations found in ${HEADERS}")
endif()
if(missing)
  string(REPLACE ";" "\n" missing "${missing}")
  message(FATAL_ERROR "${DOC} lacks these calls, each as its header declares it:\n${missing}")
endif()
message(STATUS "api_check: ${found} calls, each in ${DOC}")
