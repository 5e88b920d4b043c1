# Runs one Windows program under Wine and passes on its output and success.
#
#   -DWINE=wine64 -DPROGRAM=prog.exe [-DARGS=arg|arg...]
#
# The output goes through a file: the Wine services that a program's start
# may launch outlive it, and would hold a pipe - and the test - open.
cmake_minimum_required(VERSION 3.25)
string(RANDOM LENGTH 8 run_id)
set(output ${CMAKE_CURRENT_BINARY_DIR}/wine_program.${run_id}.log)
string(REPLACE "|" ";" args "${ARGS}")
execute_process(COMMAND ${WINE} ${PROGRAM} ${args} RESULT_VARIABLE rc OUTPUT_FILE ${output}
                ERROR_FILE ${output})
file(READ ${output} text)
file(REMOVE ${output})
string(REPLACE "\r" "" text "${text}")
message("${text}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${rc})")
endif()
