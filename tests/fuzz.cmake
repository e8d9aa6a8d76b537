# A bounded run of the BMP fuzzer, seeded with the test pictures of tests/data/bmp and the demo's
# picture: two million inputs, about 20 s on one core. From these seeds two million inputs reach
# about 313 edges of the loader, its file entry's among them (286 when the harness ran only the
# memory entry and a rotation byte took the signature's place in one input in seven); the length
# is a count, so that a loaded machine does the same work in more time, and a minute is its limit
# on a slow one.
# The corpus it grows is a copy under the build folder; the seeds stay as they are.
if(HAT_FUZZ AND TARGET fuzz_bmp)
  set(hat_bmp_seeds ${PROJECT_SOURCE_DIR}/tests/data/bmp/bmpsuite)
  set(hat_bmp_corpus ${CMAKE_CURRENT_BINARY_DIR}/fuzz_bmp_corpus)
  add_test(NAME fuzz_bmp
    COMMAND ${CMAKE_COMMAND}
      -DFUZZER=$<TARGET_FILE:fuzz_bmp>
      -DCORPUS=${hat_bmp_corpus}
      "-DSEEDS=${hat_bmp_seeds}/g;${hat_bmp_seeds}/q;${hat_bmp_seeds}/b;${hat_bmp_seeds}/x;${PROJECT_SOURCE_DIR}/assets"
      -DRUNS=2000000
      -DSECONDS=60
      -P ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run_corpus.cmake)
  # Started first (its cost is its time): on a machine of few cores a long test started last
  # would add its time to the suite's.
  set_tests_properties(fuzz_bmp PROPERTIES TIMEOUT 300 COST 30)
endif()
