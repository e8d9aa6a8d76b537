# Makes the Debian packages (cpack) and checks them with dpkg-deb: their control fields (name,
# architecture, dependencies) and their files, exactly; hat-demo's service (its sandbox rated by
# systemd-analyze, ANALYZE) and its maintainer scripts. Then unpacks hat-demo into ROOT as a Pi
# would have it installed, with the board library its dependency liblgpio1 would bring (the
# cross-built liblgpio, LGPIO_LIB) in ROOT/usr/lib/TRIPLE.
#   cmake -DBINARY_DIR=... -DCPACK=... -DARCH=arm64 -DVERSION=... -DTRIPLE=... -DROOT=...
#         -DLGPIO_LIB=.../liblgpio.so -DANALYZE=... -DREQUIRED=ON|OFF -P package_check.cmake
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
    "RestartPreventExitStatus=75" "DeviceAllow=/dev/spidev0.0 rw")
  string(FIND "${unit}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "hat-demo.service has no line '${line}':\n${unit}")
  endif()
endforeach()
# Its sandbox as systemd rates it.
set(UNIT ${ROOT}/usr/lib/systemd/system/hat-demo.service)
include(${CMAKE_CURRENT_LIST_DIR}/service_check.cmake)

# hat-demo's maintainer scripts: there, executable (0755, as dpkg wants), shell that parses.
execute_process(COMMAND dpkg-deb --ctrl-tarfile ${out}/hat-demo_${VERSION}_${ARCH}.deb
  COMMAND tar -tvf -
  OUTPUT_VARIABLE control RESULTS_VARIABLE rcs)
if(NOT rcs STREQUAL "0;0")
  message(FATAL_ERROR "dpkg-deb --ctrl-tarfile | tar -tv failed (${rcs})")
endif()
set(scripts ${out}/hat-demo.control)
file(REMOVE_RECURSE ${scripts})
execute_process(COMMAND dpkg-deb -e ${out}/hat-demo_${VERSION}_${ARCH}.deb ${scripts}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -e failed")
endif()
foreach(script postinst prerm postrm)
  if(NOT control MATCHES "(^|\n)-rwxr-xr-x [^\n]* \\./${script}\n")
    message(FATAL_ERROR "hat-demo has no ${script} of mode 0755:\n${control}")
  endif()
  execute_process(COMMAND sh -n ${scripts}/${script} ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "hat-demo's ${script} does not parse:\n${errors}")
  endif()
endforeach()
# What they ask of systemd, with and without systemd running, run as dpkg runs them with
# systemctl, deb-systemd-helper and deb-systemd-invoke that note their calls ("enabled": the
# user had enabled the service before the upgrade). Never enabled or started by the install;
# stopped on remove; disabled on purge.
set(fake ${out}/maintainer-fake)
file(REMOVE_RECURSE ${fake})
file(MAKE_DIRECTORY ${fake}/bin ${fake}/run/systemd/system)
foreach(tool systemctl deb-systemd-helper deb-systemd-invoke)
  file(WRITE ${fake}/bin/${tool} "#!/bin/sh
echo \"${tool} $*\" >> ${fake}/calls
case \"$1 $2\" in
  'debian-installed '* | '--quiet was-enabled') [ -n \"$FAKE_ENABLED\" ] ;;
esac
")
  file(CHMOD ${fake}/bin/${tool} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()
set(reload "systemctl --system daemon-reload")
set(record "deb-systemd-helper debian-installed hat-demo.service,deb-systemd-helper update-state hat-demo.service")
set(cases
  "postinst|configure|running|${record},${reload}"
  "postinst|configure|stopped|${record}"
  "postinst|configure 0.9|running|${record},${reload},deb-systemd-invoke try-restart hat-demo.service"
  "postinst|configure 0.9|running enabled|deb-systemd-helper debian-installed hat-demo.service,deb-systemd-helper --quiet was-enabled hat-demo.service,deb-systemd-helper enable hat-demo.service,deb-systemd-helper update-state hat-demo.service,${reload},deb-systemd-invoke try-restart hat-demo.service"
  "postinst|abort-upgrade 1.0|stopped|${record}"
  "prerm|remove|running|deb-systemd-invoke stop hat-demo.service"
  "prerm|remove|stopped|"
  "prerm|deconfigure|running|deb-systemd-invoke stop hat-demo.service"
  "prerm|upgrade 1.1|running|"
  "postrm|remove|running|${reload}"
  "postrm|remove|stopped|"
  "postrm|purge|running|deb-systemd-helper purge hat-demo.service"
  "postrm|purge|stopped|deb-systemd-helper purge hat-demo.service"
  "postrm|upgrade 1.1|running|")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 script)
  list(GET fields 1 arguments)
  list(GET fields 2 state)
  list(LENGTH fields n)
  set(expected "")
  if(n GREATER 3)
    list(GET fields 3 expected)
  endif()
  # Whether systemd runs is told by /run/systemd/system: the script's copy asks the fake's.
  file(READ ${scripts}/${script} text)
  if(state MATCHES "running")
    string(REPLACE "/run/systemd/system" "${fake}/run/systemd/system" text "${text}")
  else()
    string(REPLACE "/run/systemd/system" "${fake}/no/systemd/system" text "${text}")
  endif()
  file(WRITE ${fake}/${script} "${text}")
  set(enabled "")
  if(state MATCHES "enabled")
    set(enabled 1)
  endif()
  file(WRITE ${fake}/calls "")
  separate_arguments(arguments UNIX_COMMAND "${arguments}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${fake}/bin:$ENV{PATH}"
      --unset=DPKG_ROOT DPKG_MAINTSCRIPT_PACKAGE=hat-demo FAKE_ENABLED=${enabled}
      sh -e ${fake}/${script} ${arguments}
    RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "hat-demo's ${script} ${arguments} (systemd ${state}) failed (${rc}):\n${output}")
  endif()
  file(READ ${fake}/calls calls)
  string(REGEX REPLACE "\n$" "" calls "${calls}")
  string(REPLACE "\n" "," calls "${calls}")
  if(NOT calls STREQUAL expected)
    message(FATAL_ERROR "hat-demo's ${script} ${arguments} (systemd ${state}) called\n  ${calls}\nexpected\n  ${expected}")
  endif()
endforeach()
# The program as installed: no run path into this build, its library from the system.
execute_process(COMMAND readelf -d ${ROOT}/usr/bin/hat_demo_lgpio OUTPUT_VARIABLE dynamic)
if(dynamic MATCHES "R(UN)?PATH")
  message(FATAL_ERROR "the packaged hat_demo_lgpio keeps a run path:\n${dynamic}")
endif()
get_filename_component(lib_dir ${LGPIO_LIB} DIRECTORY)
file(GLOB lgpio_files ${lib_dir}/liblgpio.so*)
file(MAKE_DIRECTORY ${ROOT}/usr/lib/${TRIPLE})
file(COPY ${lgpio_files} DESTINATION ${ROOT}/usr/lib/${TRIPLE})
