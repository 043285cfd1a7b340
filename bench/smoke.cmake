# Runs each benchmark program once, as briefly as Google Benchmark allows and
# on a few of its benchmarks, to show that they still run.  A program that
# fails, crashes or reports a benchmark error fails the test; the times it
# measures are not judged.
foreach(program IN ITEMS BLOCK_CYCLE RUNS LINEAR_ALGEBRA MODELS)
  if(NOT DEFINED ${program})
    message(FATAL_ERROR "smoke.cmake needs -D${program}=<program>")
  endif()
endforeach()

function(run_briefly)
  execute_process(COMMAND ${ARGN} --benchmark_min_time=0.001
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "benchmark run failed (${status}): ${command}")
  endif()
endfunction()

run_briefly(${BLOCK_CYCLE} --benchmark_filter=minor_cycle/)
run_briefly(${RUNS} --run_window=0.01
  "--benchmark_filter=Tarnwick_Rigs_sf/opening/bdf/|/opening/dopri5/")
run_briefly(${LINEAR_ALGEBRA} --run_window=0.001)
run_briefly(${MODELS} --benchmark_filter=evaluation/)
