# Runs one fuzz target for a fixed time on a copy of its seed corpus, so the
# repository's corpus is never written.  Fails when the fuzzer reports a
# crash, a broken property, a sanitizer error, a leak or a timeout.
#   cmake -DFUZZER=... -DSEED_CORPUS=... -DWORK=... -DSECONDS=8 -DSEED=1 -DMAX_LEN=64 -P run_fuzzer.cmake
foreach(_var FUZZER SEED_CORPUS WORK SECONDS SEED MAX_LEN)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "run_fuzzer.cmake: ${_var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/artifacts")
file(GLOB _seeds "${SEED_CORPUS}/*")
if(NOT _seeds)
  message(FATAL_ERROR "run_fuzzer.cmake: no seed inputs in ${SEED_CORPUS}")
endif()
file(COPY ${_seeds} DESTINATION "${WORK}/corpus")

execute_process(
  COMMAND "${FUZZER}" "${WORK}/corpus"
    -max_total_time=${SECONDS} -seed=${SEED} -max_len=${MAX_LEN} -timeout=25 -print_final_stats=1
    "-artifact_prefix=${WORK}/artifacts/"
  WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE _result
  OUTPUT_VARIABLE _output
  ERROR_VARIABLE _output)
# The summary lines only: the number of runs, coverage, corpus size.
string(REGEX MATCHALL "(#[0-9]+\t(INITED|DONE)[^\n]*|Done [0-9]+ runs[^\n]*|stat::number_of_executed_units: [0-9]+)"
       _summary "${_output}")
foreach(_line IN LISTS _summary)
  message(STATUS "${_line}")
endforeach()
if(NOT _result EQUAL 0)
  message("${_output}")
  file(GLOB _artifacts "${WORK}/artifacts/*")
  message(FATAL_ERROR "fuzzer failed (exit ${_result}); inputs kept: ${_artifacts}")
endif()
