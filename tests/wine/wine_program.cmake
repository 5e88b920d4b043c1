# Runs one Windows program under Wine and passes on its output and success.
#
#   -DWINE=wine64 -DPROGRAM=prog.exe [-DARGS=arg|arg...]
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/run_wine_program.cmake)
string(REPLACE "|" ";" args "${ARGS}")
run_wine_program(text ${args})
