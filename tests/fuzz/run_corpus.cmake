# cmake -DFUZZER=... -DCORPUS=dir -DSEEDS="dir;dir" -DRUNS=n -DSECONDS=n -P run_corpus.cmake
# Copies the seed files into a fresh writable corpus folder, then runs the fuzzer on it for RUNS
# inputs, or SECONDS if that comes first.
file(REMOVE_RECURSE ${CORPUS})
file(MAKE_DIRECTORY ${CORPUS})
foreach(dir IN LISTS SEEDS)
  file(GLOB seeds ${dir}/*.bmp)
  file(COPY ${seeds} DESTINATION ${CORPUS})
endforeach()
execute_process(
  COMMAND ${FUZZER} -runs=${RUNS} -max_total_time=${SECONDS} -rss_limit_mb=2048 -timeout=10
          -print_final_stats=1 ${CORPUS}
  WORKING_DIRECTORY ${CORPUS}/..
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "fuzz_bmp failed (${rc}); the input that broke it is next to the corpus")
endif()
