# One run of ovsetup-host.exe under Wine, and what it must print.
#
#   -DWINE=...        wine64
#   -DHOST=...        ovsetup-host.exe
#   -DVERSION=win10   the Windows version to set first (winecfg -v)
#   -DREG_ADD=K|...   registry keys to create first (wine reg add)
#   -DREG_DELETE=K|.. registry keys to delete first
#   -DARGS=a|b|...    the host's arguments ("call EXPORT ..." or "run SCRIPT")
#   -DRESULT=N        a call: the export's result
#   -DSET=N=V|...     a call: variables it must set to these values
#   -DABSENT=N|...    a call: variables it must not set
#   -DDEBUG=RE|...    a call: its debug lines, in order, each matching its
#                     regular expression
#   -DSTOPPED=false   a script: whether it stopped
#
# The output is read as JSON (--json); every debug line must also be on
# standard error as "debug [PID] LINE", as the host prints them live.
cmake_minimum_required(VERSION 3.25)
foreach(list REG_ADD REG_DELETE ARGS SET ABSENT DEBUG)
  string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()

function(fail message)
  message(FATAL_ERROR "${message}\n--- stdout:\n${stdout}\n--- stderr:\n${stderr}")
endfunction()

# Output goes through files: a process Wine starts in the background (its
# services) would keep a pipe open after the command ended.
string(RANDOM LENGTH 8 run_id)
set(out_file ${CMAKE_CURRENT_BINARY_DIR}/host_call.${run_id}.out)
set(err_file ${CMAKE_CURRENT_BINARY_DIR}/host_call.${run_id}.err)
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_FILE ${out_file}
                  ERROR_FILE ${err_file})
  file(READ ${out_file} out)
  file(READ ${err_file} err)
  file(REMOVE ${out_file} ${err_file})
  set(rc ${rc} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(wine)
  run(${WINE} ${ARGV})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "wine ${ARGV} failed (${rc}):\n${out}\n${err}")
  endif()
endfunction()

if(VERSION)
  # winecfg keeps the version where Windows does (the CurrentVersion and
  # ProductOptions keys). The Version value under HKCU\Software\Wine would
  # take Wine's own table instead, which in Wine 8.0 gives "win7" a server's
  # product type.
  wine(winecfg -v ${VERSION})
endif()
foreach(key IN LISTS REG_DELETE)
  # A key that is not there is fine.
  run(${WINE} reg delete ${key} /f)
endforeach()
foreach(key IN LISTS REG_ADD)
  wine(reg add ${key} /f)
endforeach()

run(${WINE} ${HOST} ${ARGS} --json)
string(REPLACE "\r" "" stdout "${out}")
string(REPLACE "\r" "" stderr "${err}")

list(GET ARGS 0 command)
if(command STREQUAL "run")
  if(NOT STOPPED)
    set(STOPPED false)
  endif()
  set(want_rc 0)
  if(STOPPED STREQUAL "true")
    set(want_rc 1)
  endif()
  if(NOT rc EQUAL want_rc)
    fail("ovsetup-host exited with ${rc}, not ${want_rc}")
  endif()
  string(JSON stopped ERROR_VARIABLE json_error TYPE "${stdout}" stopped)
  if(json_error)
    fail("the output is not the JSON of a run: ${json_error}")
  endif()
  if(stopped STREQUAL "NULL")
    set(did_stop false)
  else()
    set(did_stop true)
  endif()
  if(NOT did_stop STREQUAL "${STOPPED}")
    fail("the script stopped: ${did_stop}, wanted ${STOPPED}")
  endif()
  return()
endif()

if(NOT rc EQUAL 0)
  fail("ovsetup-host exited with ${rc}")
endif()
string(JSON result ERROR_VARIABLE json_error GET "${stdout}" result)
if(json_error)
  fail("the output is not the JSON of a call: ${json_error}")
endif()
if(NOT "${result}" STREQUAL "${RESULT}")
  fail("the export returned ${result}, not ${RESULT}")
endif()

# The variables set: name -> value.
string(JSON count LENGTH "${stdout}" set)
set(names "")
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${stdout}" set ${i} name)
    string(JSON value GET "${stdout}" set ${i} value)
    set("value_${name}" "${value}")
    list(APPEND names "${name}")
  endforeach()
endif()
foreach(pair IN LISTS SET)
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} name)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${pair}" ${from} -1 want)
  if(NOT name IN_LIST names)
    fail("the call did not set ${name}")
  endif()
  if(NOT "${value_${name}}" STREQUAL "${want}")
    fail("${name} is '${value_${name}}', not '${want}'")
  endif()
endforeach()
foreach(name IN LISTS ABSENT)
  if(name IN_LIST names)
    fail("the call set ${name} ('${value_${name}}')")
  endif()
endforeach()

# The debug lines: as many as expected, each matching, each on stderr too.
string(JSON count LENGTH "${stdout}" debug)
list(LENGTH DEBUG want_count)
if(DEBUG AND NOT count EQUAL want_count)
  fail("${count} debug lines, not ${want_count}")
endif()
set(i 0)
foreach(pattern IN LISTS DEBUG)
  string(JSON line GET "${stdout}" debug ${i})
  if(NOT line MATCHES "${pattern}")
    fail("debug line ${i} '${line}' does not match '${pattern}'")
  endif()
  string(REGEX REPLACE "([][\\\\.*+?^$()|{}])" "\\\\\\1" quoted "${line}")
  if(NOT stderr MATCHES "(^|\n)debug \\[[0-9]+\\] ${quoted}\n")
    fail("debug line '${line}' is not on standard error")
  endif()
  math(EXPR i "${i} + 1")
endforeach()
