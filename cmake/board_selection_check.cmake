# Configures (and builds) the project as a Raspberry Pi with only some board libraries would,
# and checks what the configure step says and which programs it defines.
# -DSOURCE_DIR=... -DWORK_DIR=... -DLIBS=prefix-with-both-libraries -DGENERATOR=Ninja
# For the hardware builds the system's own prefixes are ignored, so that board libraries installed
# on this machine do not count; the auto build needs the system's libpng for the virtual HAT.
set(system "/usr;/usr/local;/opt")

function(configure name backend prefix expect_ok ignored)
  set(dir ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${dir})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} -G ${GENERATOR}
            -DHAT_BACKEND=${backend} -DCMAKE_PREFIX_PATH=${prefix}
            "-DCMAKE_IGNORE_PREFIX_PATH=${ignored}" -DHAT_TESTS=OFF -DHAT_BENCH=OFF
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${name}_text "${out}${err}" PARENT_SCOPE)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: configure failed:\n${out}${err}")
  endif()
  if(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "${name}: configure should have failed:\n${out}${err}")
  endif()
endfunction()

function(expect name pattern)
  string(REGEX REPLACE "[ \n]+" " " text "${${name}_text}")
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${name}: no '${pattern}' in:\n${${name}_text}")
  endif()
endfunction()

# A prefix with lgpio alone, as Raspberry Pi OS with liblgpio-dev.
set(lgpio_only ${WORK_DIR}/lgpio-only)
file(REMOVE_RECURSE ${lgpio_only})
file(MAKE_DIRECTORY ${lgpio_only}/include ${lgpio_only}/lib)
file(COPY ${LIBS}/include/lgpio.h DESTINATION ${lgpio_only}/include)
file(GLOB lgpio_files ${LIBS}/lib/liblgpio.so*)
file(COPY ${lgpio_files} DESTINATION ${lgpio_only}/lib FOLLOW_SYMLINK_CHAIN)
set(empty ${WORK_DIR}/empty)
file(MAKE_DIRECTORY ${empty})

# hardware with lgpio alone: hat_demo_lgpio built against it, hat_demo_wiringpi left out, saying
# how to get wiringPi.
configure(lgpio_alone hardware ${lgpio_only} ON "${system}")
expect(lgpio_alone "hat_demo_lgpio: the real lgpio library, ${lgpio_only}/lib/liblgpio.so")
expect(lgpio_alone "hat_demo_wiringpi is left out: libwiringPi .* is not installed; Raspberry Pi OS does not ship it: install the release package of wiringPi 3.x")
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/lgpio_alone --target hat_demo_lgpio
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK_DIR}/lgpio_alone/hat_demo_lgpio)
  message(FATAL_ERROR "lgpio_alone: hat_demo_lgpio did not build:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/lgpio_alone --target hat_demo_wiringpi
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
  message(FATAL_ERROR "lgpio_alone: a hat_demo_wiringpi target exists")
endif()

# hardware with both: both against the real libraries.
configure(both hardware ${LIBS} ON "${system}")
expect(both "hat_demo_lgpio: the real lgpio library")
expect(both "hat_demo_wiringpi: the real wiringpi library")

# hardware with neither: refused, with both remedies.
configure(neither hardware ${empty} OFF "${system}")
expect(neither "neither is installed. For hat_demo_lgpio, install it with `sudo apt install liblgpio-dev`")

# auto with lgpio alone: each program says what it got.
configure(auto_lgpio_alone auto ${lgpio_only} ON "")
expect(auto_lgpio_alone "hat_demo_lgpio: the real lgpio library")
expect(auto_lgpio_alone "hat_demo_wiringpi: the virtual HAT \\(libwiringPi")
