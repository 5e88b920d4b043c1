# The Wine prefix of one test run: made new (wineboot -i) before the Wine
# tests, removed after them.
#
#   -DACTION=create|remove -DPREFIX=... -DWINE=wine64 -DWINESERVER=wineserver
#
# The environment (WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES) comes from the
# test's properties.
cmake_minimum_required(VERSION 3.25)
# Wine's own processes (wineserver, services) outlive the commands that
# start them and would hold a pipe open: output goes to files instead.
set(log ${PREFIX}.log)
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_FILE ${log} ERROR_FILE ${log}.err)
  set(rc ${rc} PARENT_SCOPE)
endfunction()

if(ACTION STREQUAL "create")
  run(${WINESERVER} -k)
  file(REMOVE_RECURSE ${PREFIX})
  run(${WINE} wineboot -i)
  set(boot_rc ${rc})
  # The server writes the new registry when it leaves.
  run(${WINESERVER} -w)
  if(NOT boot_rc EQUAL 0 OR NOT EXISTS ${PREFIX}/system.reg)
    file(READ ${log}.err err)
    message(FATAL_ERROR "wineboot -i failed (${boot_rc}):\n${err}")
  endif()
  # A server that stays between the tests' processes (each would start its
  # own otherwise) and leaves by itself half a minute after the last.
  run(${WINESERVER} -p30)
  # The first program starts Wine's services; let them start here, where
  # their output goes to the log, not to a later test's pipes.
  run(${WINE} cmd.exe /c exit)
elseif(ACTION STREQUAL "remove")
  run(${WINESERVER} -k)
  run(${WINESERVER} -w)
  file(REMOVE_RECURSE ${PREFIX})
  file(REMOVE ${log} ${log}.err)
else()
  message(FATAL_ERROR "ACTION must be create or remove")
endif()
