# StopService2 of a Windows build under Wine, on the prefix's own service
# manager, processes and windows:
#
#   a service of the test's own (test_service.cpp), installed and started:
#     "NAME, EXE" stops it through the manager (-1), and no debug line says
#     it could not;
#   no such service, and a program of that file name whose window closes on
#     WM_CLOSE (window_program.cpp): its window is asked to close and the
#     process ends (-1);
#   the same with a program that takes WM_CLOSE and stays: asked, then
#     terminated (-1);
#   no such service and no such process: -1 all the same, after the debug
#     line "Unable to stop service NAME - Unable to get ProcessID for
#     Service".
#
#   -DWINE=...            the Wine loader of the build's kind
#   -DREG_WINE=...        wine64, for reg (WINE when not given)
#   -DWINESERVER=...      the server, stopped at the end (see below)
#   -DHOST=...            ovsetup-host.exe
#   -DLIBRARY=...         ovsetup.dll
#   -DSERVICE_PROGRAM=... ovsetup_test_service.exe
#   -DWINDOW_PROGRAM=...  ovsetup_window_program.exe
#   -DDIR=...             a folder of the test's own
# WINEPREFIX in the environment names the prefix.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/run_wine_program.cmake)

foreach(file ${HOST} ${LIBRARY} ${SERVICE_PROGRAM} ${WINDOW_PROGRAM})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing")
  endif()
endforeach()
if(NOT REG_WINE)
  set(REG_WINE ${WINE})
endif()

file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR}/bin ${DIR}/marks)
file(COPY ${HOST} ${LIBRARY} ${SERVICE_PROGRAM} ${WINDOW_PROGRAM} DESTINATION ${DIR}/bin)
get_filename_component(host_name ${HOST} NAME)
get_filename_component(service_name ${SERVICE_PROGRAM} NAME)
get_filename_component(window_name ${WINDOW_PROGRAM} NAME)
# Z: is the Linux root in every prefix.
string(REPLACE "/" "\\" marks "Z:${DIR}/marks")

set(problems "")
function(problem text)
  string(REPLACE ";" " " text "${text}")
  set(problems ${problems} "${text}" PARENT_SCOPE)
endfunction()

function(tool text_var)
  set(PROGRAM ${DIR}/bin/${service_name})
  run_wine_program(text ${ARGN})
  string(STRIP "${text}" text)
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

# One StopService2 call; sets `result` and `debug` (its lines, one a line).
function(stop_service parameter_text)
  set(PROGRAM ${DIR}/bin/${host_name})
  run_wine_program(output call StopService2 --param "${parameter_text}")
  if(output MATCHES "\nresult (-?[0-9]+)\n")
    set(result ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(result "none" PARENT_SCOPE)
  endif()
  string(REGEX MATCHALL "debug \\[[0-9]+\\] [^\n]*" found "${output}")
  set(lines "")
  foreach(line IN LISTS found)
    string(REGEX REPLACE "^debug \\[[0-9]+\\] " "" line "${line}")
    string(APPEND lines "${line}\n")
  endforeach()
  set(debug "${lines}" PARENT_SCOPE)
endfunction()

# Waits up to 20 s for a mark the window program writes.
function(wait_for_mark name found_var)
  foreach(i RANGE 100)
    if(EXISTS ${DIR}/marks/${name})
      set(${found_var} ON PARENT_SCOPE)
      return()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.2)
  endforeach()
  set(${found_var} OFF PARENT_SCOPE)
endfunction()

# Whether a process of that file name still runs, after up to 5 s for it
# to go.
function(still_running exe running_var)
  foreach(i RANGE 10)
    tool(running running ${exe})
    if(running STREQUAL "no")
      break()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.5)
  endforeach()
  set(${running_var} ${running} PARENT_SCOPE)
endfunction()

# Stops the Wine server and everything it runs; the next program starts a
# new one.
function(restart_server)
  execute_process(COMMAND ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND ${WINESERVER} -w OUTPUT_QUIET ERROR_QUIET)
endfunction()

# --- A service of our own, stopped through the service manager.
set(service ovsetup-wine-test-service)
tool(ignored remove ${service})
tool(ignored install ${service})
tool(ignored start ${service})
tool(state state ${service})
if(NOT state STREQUAL "4")
  problem("the test service is not running before the call (state ${state})")
endif()
stop_service("${service}, ${service_name}")
if(NOT result STREQUAL "-1")
  problem("StopService2 on a running service answered ${result}, not -1")
endif()
if(NOT debug MATCHES "^Stopping service...\n\\.\\.\\.${service}\n")
  problem("StopService2 on a running service: its first debug lines are\n${debug}")
endif()
if(debug MATCHES "Unable to")
  problem("StopService2 on a running service says it failed:\n${debug}")
endif()
tool(state state ${service})
if(NOT state STREQUAL "1")
  problem("the service is in state ${state} after StopService2, not stopped (1)")
endif()
still_running(${service_name} running)
if(NOT running STREQUAL "no")
  problem("the service's process still runs after StopService2")
endif()
tool(ignored remove ${service})

# --- No such service: the program of that name is closed or terminated. A
# program that shows a window needs a display driver; the null driver draws
# nothing. It is taken away again at the end, with the server that has it
# loaded, so the other tests keep a prefix whose message boxes fail at once.
execute_process(COMMAND ${REG_WINE} reg add "HKCU\\Software\\Wine\\Drivers" /v Graphics /d null /f
                OUTPUT_QUIET ERROR_QUIET)
# The desktop a running server has was made without a driver: a new one.
restart_server()
set(absent ovsetup-wine-absent-service)
foreach(mode close ignore)
  file(REMOVE ${DIR}/marks/ready ${DIR}/marks/asked ${DIR}/marks/ended)
  string(REPLACE "/" "\\" window_path "Z:${DIR}/bin/${window_name}")
  tool(ignored launch ${window_path} ${mode} ${marks})
  wait_for_mark(ready ready)
  if(NOT ready)
    problem("${mode}: the window program did not show its window")
    continue()
  endif()
  stop_service("${absent}, ${window_name}")
  if(NOT result STREQUAL "-1")
    problem("${mode}: StopService2 answered ${result}, not -1")
  endif()
  if(debug MATCHES "Unable to stop service")
    problem("${mode}: StopService2 did not end the program:\n${debug}")
  endif()
  if(NOT EXISTS ${DIR}/marks/asked)
    problem("${mode}: the program's window was not asked to close")
  endif()
  still_running(${window_name} running)
  if(NOT running STREQUAL "no")
    problem("${mode}: the program still runs after StopService2")
  endif()
  # Closed, it ended by itself; ignoring the close, it was terminated.
  if(mode STREQUAL "close" AND NOT EXISTS ${DIR}/marks/ended)
    problem("close: the program did not end by itself: terminated instead of closed")
  elseif(mode STREQUAL "ignore" AND EXISTS ${DIR}/marks/ended)
    problem("ignore: the program ended by itself, though it stays on WM_CLOSE")
  endif()
endforeach()
execute_process(COMMAND ${REG_WINE} reg delete "HKCU\\Software\\Wine\\Drivers" /v Graphics /f
                OUTPUT_QUIET ERROR_QUIET)
restart_server()

# --- No such service and no such process.
stop_service("${absent}, ovsetup-wine-absent.exe")
if(NOT result STREQUAL "-1")
  problem("StopService2 with neither service nor process answered ${result}, not -1")
endif()
if(NOT debug MATCHES "(^|\n)Unable to stop service ${absent} - Unable to get ProcessID for Service\n")
  problem("StopService2 with neither service nor process: no line \"Unable to stop service ${absent} - Unable to get ProcessID for Service\" in\n${debug}")
endif()

if(problems)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "StopService2 under Wine:\n  ${text}")
endif()
