# Compiles a definition of lgGpioWrite with a changed signature against the real lgpio.h: the
# compiler must refuse it as a conflicting declaration, which is what the API check relies on.
# -DCXX=compiler -DINCLUDE_DIR=dir-of-lgpio.h -DWORK_DIR=dir
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/changed_signature.cpp
  "#include <lgpio.h>\nextern \"C\" int lgGpioWrite(int handle, int gpio, long level) {\n"
  "    return handle + gpio + static_cast<int>(level);\n}\n")
execute_process(
  COMMAND ${CXX} -std=c++20 -fsyntax-only -I${INCLUDE_DIR} ${WORK_DIR}/changed_signature.cpp
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "a changed signature of lgGpioWrite compiled against ${INCLUDE_DIR}/lgpio.h")
endif()
if(NOT out MATCHES "lgGpioWrite")
  message(FATAL_ERROR "the compiler refused the file, but not for lgGpioWrite:\n${out}")
endif()
message(STATUS "refused as it should be:\n${out}")
