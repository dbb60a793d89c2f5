# Reruns the table generator and fails unless its output equals the
# checked-in table source.
#   cmake -DGENERATOR=... -DKIND=hann|twiddle|rotations -DEXPECTED=... [-DEMULATOR=...]
#         -DOUTPUT=... -P compare_generated.cmake
execute_process(
  COMMAND ${EMULATOR} "${GENERATOR}" "${KIND}"
  OUTPUT_FILE "${OUTPUT}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the generator failed (${status}) for '${KIND}'")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUTPUT}" "${EXPECTED}"
  RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${EXPECTED} differs from a fresh run of the generator (${OUTPUT}); "
                      "regenerate it as its first lines say")
endif()
