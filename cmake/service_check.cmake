# Rates the service's sandbox with systemd's own exposure rating, on the unit file alone (no
# systemd need run): it must score 4.0 or lower ("OK" or better), and systemd must read every
# line of it (a misspelt or misplaced setting is ignored by systemd, and so would weaken the
# sandbox unseen).
#   cmake -DANALYZE=<systemd-analyze> -DREQUIRED=ON|OFF (-DUNIT_IN=<hat-demo.service.in>
#         -DWORK_DIR=<dir> | -DUNIT=<hat-demo.service>) -P service_check.cmake
# Also include()d by package_check.cmake for the packaged unit (UNIT, ANALYZE, REQUIRED set).
# Where systemd-analyze is missing or cannot rate a unit file (systemd older than 250), it says
# "service check skipped", which the test reports as skipped; with REQUIRED (CI) it fails.
function(hat_service_cannot_run why)
  if(REQUIRED)
    message(FATAL_ERROR "${why} (install systemd's systemd-analyze: Debian package systemd)")
  endif()
  message("service check skipped: ${why}")
endfunction()

if(NOT UNIT)
  # The unit as the package installs it, from its template.
  set(HAT_UNIT_BINDIR /usr/bin)
  set(UNIT ${WORK_DIR}/hat-demo.service)
  configure_file(${UNIT_IN} ${UNIT} @ONLY)
endif()
if(NOT ANALYZE OR NOT EXISTS "${ANALYZE}")
  hat_service_cannot_run("systemd-analyze not found: the service's sandbox is not rated")
  return()
endif()
execute_process(COMMAND ${ANALYZE} security --offline=yes --threshold=40 ${UNIT}
  OUTPUT_VARIABLE rating ERROR_VARIABLE complaints RESULT_VARIABLE rc)
if(complaints MATCHES "(unrecognized|unknown) option")
  hat_service_cannot_run("this systemd-analyze cannot rate a unit file alone:\n${complaints}")
  return()
endif()
if(NOT rating MATCHES "Overall exposure level for hat-demo.service: ([0-9]+\\.[0-9])")
  message(FATAL_ERROR "systemd-analyze security gave no rating of ${UNIT}:\n${rating}${complaints}")
endif()
set(score ${CMAKE_MATCH_1})
# Every line read: systemd says so on standard error of any it ignores or cannot parse.
if(NOT complaints STREQUAL "")
  message(FATAL_ERROR "systemd does not take every line of ${UNIT}:\n${complaints}")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "hat-demo.service rates ${score}, above 4.0:\n${rating}")
endif()
message(STATUS "hat-demo.service: exposure ${score} (4.0 or lower)")
