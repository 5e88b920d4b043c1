# run_wine_program(TEXT ARG...): runs ${WINE} ${PROGRAM} ARG..., prints its
# output, stops the script when it fails, and puts the output (without
# carriage returns) into TEXT.
#
# The output goes through a file: the Wine services that a program's start
# may launch outlive it, and would hold a pipe - and the test - open.
function(run_wine_program text_var)
  string(RANDOM LENGTH 8 run_id)
  get_filename_component(name ${PROGRAM} NAME_WE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}.${run_id}.log)
  execute_process(COMMAND ${WINE} ${PROGRAM} ${ARGN} RESULT_VARIABLE rc OUTPUT_FILE ${output}
                  ERROR_FILE ${output})
  file(READ ${output} text)
  file(REMOVE ${output})
  string(REPLACE "\r" "" text "${text}")
  message("${text}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} failed (${rc})")
  endif()
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()
