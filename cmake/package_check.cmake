# Makes the Debian packages (cpack) and checks them with dpkg-deb: their control fields (name,
# architecture, dependencies) and their files, exactly. Then unpacks hat-demo into ROOT as a Pi
# would have it installed, with the board library its dependency liblgpio1 would bring (the
# cross-built liblgpio, LGPIO_LIB) in ROOT/usr/lib/TRIPLE.
#   cmake -DBINARY_DIR=... -DCPACK=... -DARCH=arm64 -DVERSION=... -DTRIPLE=... -DROOT=...
#         -DLGPIO_LIB=.../liblgpio.so -P package_check.cmake
# The fields and file lists are kept beside the packages (packages/<name>.info, .contents).
set(out ${BINARY_DIR}/packages)
file(REMOVE_RECURSE ${out} ${ROOT})
execute_process(COMMAND ${CPACK} --config ${BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${BINARY_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${log}")
endif()

# check(<package> <depends> <file>...): the package's fields and exactly these files (and the
# directories above them).
function(check name depends)
  set(deb ${out}/${name}_${VERSION}_${ARCH}.deb)
  if(NOT EXISTS ${deb})
    file(GLOB made ${out}/*.deb)
    message(FATAL_ERROR "no ${deb}; cpack made: ${made}")
  endif()
  execute_process(COMMAND dpkg-deb --info ${deb} OUTPUT_VARIABLE info RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --info ${deb} failed")
  endif()
  file(WRITE ${out}/${name}.info "${info}")
  foreach(field "Package: ${name}" "Version: ${VERSION}" "Architecture: ${ARCH}"
                "Depends: ${depends}")
    string(FIND "${info}" "\n ${field}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${deb}: no line '${field}' in:\n${info}")
    endif()
  endforeach()
  execute_process(COMMAND dpkg-deb --contents ${deb} OUTPUT_VARIABLE contents RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --contents ${deb} failed")
  endif()
  file(WRITE ${out}/${name}.contents "${contents}")
  # The files only (the last column of lines not naming a directory), sorted.
  string(REGEX REPLACE "\n$" "" contents "${contents}")
  string(REPLACE "\n" ";" lines "${contents}")
  set(files)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^d")
      string(REGEX REPLACE "^.* \\./" "/" path "${line}")
      list(APPEND files ${path})
    endif()
  endforeach()
  list(SORT files)
  set(expected ${ARGN})
  list(SORT expected)
  if(NOT files STREQUAL expected)
    message(FATAL_ERROR "${deb}: files\n  ${files}\nexpected\n  ${expected}")
  endif()
  message(STATUS "${deb}: ${depends}; ${files}")
endfunction()

check(hat-demo "liblgpio1, libc6 (>= 2.36), libstdc++6 (>= 12), libgcc-s1"
  /usr/bin/hat_demo_lgpio /usr/share/hat-demo/fruits24.bmp
  /usr/lib/systemd/system/hat-demo.service)
check(hat-demo-wiringpi
  "hat-demo (= ${VERSION}), wiringpi, libc6 (>= 2.36), libstdc++6 (>= 12), libgcc-s1"
  /usr/bin/hat_demo_wiringpi)

# The service starts the packaged program.
file(MAKE_DIRECTORY ${ROOT})
execute_process(COMMAND dpkg-deb -x ${out}/hat-demo_${VERSION}_${ARCH}.deb ${ROOT}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x failed")
endif()
file(READ ${ROOT}/usr/lib/systemd/system/hat-demo.service unit)
foreach(line "ExecStart=/usr/bin/hat_demo_lgpio" "SupplementaryGroups=gpio spi"
    "RestartPreventExitStatus=75")
  string(FIND "${unit}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "hat-demo.service has no line '${line}':\n${unit}")
  endif()
endforeach()
# The sandbox scores 4.0 or lower ("OK") in systemd's own exposure rating, where this machine's
# systemd-analyze can rate a unit file alone.
find_program(analyze systemd-analyze)
if(analyze)
  execute_process(COMMAND ${analyze} security --offline=yes --root=${ROOT}
      ${ROOT}/usr/lib/systemd/system/hat-demo.service
    OUTPUT_VARIABLE rating ERROR_VARIABLE rating RESULT_VARIABLE rc)
  if(NOT rating MATCHES "Overall exposure level for hat-demo.service: ([0-9]+)\\.([0-9])")
    message(FATAL_ERROR "systemd-analyze security gave no rating:\n${rating}")
  endif()
  if(CMAKE_MATCH_1 GREATER 4 OR (CMAKE_MATCH_1 EQUAL 4 AND CMAKE_MATCH_2 GREATER 0))
    message(FATAL_ERROR "hat-demo.service rates ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}:\n${rating}")
  endif()
  message(STATUS "hat-demo.service: exposure ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
endif()
# Its maintainer scripts, run with a systemctl that notes its calls: reloaded on install, stopped
# and disabled on remove (the stop where systemd runs).
set(bin ${out}/fake-bin)
file(MAKE_DIRECTORY ${bin} ${out}/control)
file(WRITE ${bin}/systemctl "#!/bin/sh\necho \"$*\" >> ${out}/systemctl.calls\n")
file(CHMOD ${bin}/systemctl PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(COMMAND dpkg-deb -e ${out}/hat-demo_${VERSION}_${ARCH}.deb ${out}/control
  RESULT_VARIABLE rc)
foreach(script postinst prerm postrm)
  if(NOT EXISTS ${out}/control/${script})
    message(FATAL_ERROR "hat-demo has no ${script}")
  endif()
endforeach()
set(expected_calls "--system disable hat-demo.service\n")
if(EXISTS /run/systemd/system)
  set(expected_calls "--system daemon-reload\n--system daemon-reload\n--system try-restart hat-demo.service\n--system stop hat-demo.service\n--system disable hat-demo.service\n--system daemon-reload\n--system daemon-reload\n")
endif()
file(REMOVE ${out}/systemctl.calls)
file(TOUCH ${out}/systemctl.calls)
foreach(call "postinst configure" "postinst configure ${VERSION}" "prerm remove" "postrm remove"
             "postrm purge")
  separate_arguments(words UNIX_COMMAND "${call}")
  list(POP_FRONT words script)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${bin}:$ENV{PATH}"
      sh ${out}/control/${script} ${words} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "hat-demo's ${call} failed (${rc})")
  endif()
endforeach()
file(READ ${out}/systemctl.calls calls)
if(NOT calls STREQUAL expected_calls)
  message(FATAL_ERROR "hat-demo's maintainer scripts called systemctl\n${calls}expected\n${expected_calls}")
endif()
# The program as installed: no run path into this build, its library from the system.
execute_process(COMMAND readelf -d ${ROOT}/usr/bin/hat_demo_lgpio OUTPUT_VARIABLE dynamic)
if(dynamic MATCHES "R(UN)?PATH")
  message(FATAL_ERROR "the packaged hat_demo_lgpio keeps a run path:\n${dynamic}")
endif()
get_filename_component(lib_dir ${LGPIO_LIB} DIRECTORY)
file(GLOB lgpio_files ${lib_dir}/liblgpio.so*)
file(MAKE_DIRECTORY ${ROOT}/usr/lib/${TRIPLE})
file(COPY ${lgpio_files} DESTINATION ${ROOT}/usr/lib/${TRIPLE})
