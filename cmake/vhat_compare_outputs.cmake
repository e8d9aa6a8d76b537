# Runs two programs and fails unless their standard outputs are the same.
# -DFIRST=program -DSECOND=program
execute_process(COMMAND ${FIRST} RESULT_VARIABLE first_rc OUTPUT_VARIABLE first_out)
execute_process(COMMAND ${SECOND} RESULT_VARIABLE second_rc OUTPUT_VARIABLE second_out)
if(NOT first_rc EQUAL 0 OR NOT second_rc EQUAL 0)
  message(FATAL_ERROR "exit statuses ${first_rc} and ${second_rc}")
endif()
if(NOT first_out STREQUAL second_out)
  message(FATAL_ERROR "${FIRST} printed\n${first_out}\n${SECOND} printed\n${second_out}")
endif()
