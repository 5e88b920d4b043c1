# One run of ovsetup-host.exe under Wine, or of the native ovsetup-host on a
# simulated machine made to match, and what it must print.
#
#   -DWINE=...        the Wine loader of the host's kind (wine64, or the
#                     32-bit wine)
#   -DREG_WINE=...    the Wine that sets the version and the keys (wine64:
#                     its winecfg and reg name the 32-bit view's keys under
#                     Software\WOW6432Node); WINE when not given
#   -DMACHINE=FILE    instead of Wine: the machine written to FILE (a 32-bit
#                     process on 64-bit Windows, VERSION and REG_ADD as
#                     winecfg and reg would set them), run with --machine
#   -DHOST=...        ovsetup-host.exe (ovsetup-host with MACHINE)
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

if(NOT REG_WINE)
  set(REG_WINE ${WINE})
endif()
# A setup step is tried up to three times: now and then Wine fails to start
# a program at all ("ShellExecuteEx failed: Internal error", in well under a
# second) on a prefix another run has just left, and the step is harmless
# to repeat. What the export under test answers is never retried.
function(wine)
  set(failures "")
  foreach(attempt RANGE 1 3)
    run(${REG_WINE} ${ARGV})
    if(rc EQUAL 0)
      return()
    endif()
    string(APPEND failures "attempt ${attempt} (${rc}):\n${out}\n${err}\n")
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1)
  endforeach()
  message(FATAL_ERROR "wine ${ARGV} failed:\n${failures}")
endfunction()

# The simulated machine of a run without Wine: what winecfg -v VERSION sets
# (major, minor, build, service pack, product type: 1 workstation, 3
# server), seen by a 32-bit process on 64-bit Windows, and the keys made.
function(write_machine file)
  set(win10 10 0 18362 "" 1)
  set(win8 6 2 9200 "" 1)
  set(win7 6 1 7601 "Service Pack 1" 1)
  set(win2008 6 0 6002 "Service Pack 2" 3)
  set(vista 6 0 6002 "Service Pack 2" 1)
  set(win2003 5 2 3790 "Service Pack 2" 3)
  if(NOT DEFINED ${VERSION})
    message(FATAL_ERROR "no simulated machine for the version '${VERSION}'")
  endif()
  list(GET ${VERSION} 0 major)
  list(GET ${VERSION} 1 minor)
  list(GET ${VERSION} 2 build)
  list(GET ${VERSION} 3 csd)
  list(GET ${VERSION} 4 product_type)
  set(json [[{"drives": {"C": "drive_c"}, "ansi_code_page": 1252, "registry": {},
              "wow64": {"available": true, "process_is_wow64": true}}]])
  string(JSON json SET "${json}" version
         "{\"platform_id\": 2, \"major\": ${major}, \"minor\": ${minor}, \"build\": ${build},
           \"csd\": \"${csd}\", \"product_type\": ${product_type}}")
  foreach(key IN LISTS REG_ADD)
    string(REGEX REPLACE "^HKLM\\\\" "HKEY_LOCAL_MACHINE\\\\" key "${key}")
    string(REGEX REPLACE "^HKCU\\\\" "HKEY_CURRENT_USER\\\\" key "${key}")
    string(JSON json SET "${json}" registry "${key}" "{}")
  endforeach()
  get_filename_component(dir ${file} DIRECTORY)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/drive_c)
  file(WRITE ${file} "${json}\n")
endfunction()

if(MACHINE)
  write_machine(${MACHINE})
  run(${HOST} ${ARGS} --machine ${MACHINE} --json)
else()
  if(VERSION)
    # winecfg keeps the version where Windows does (the CurrentVersion and
    # ProductOptions keys), in both views of a 64-bit prefix. The Version
    # value under HKCU\Software\Wine would take Wine's own table instead,
    # which in Wine 8.0 gives "win7" a server's product type.
    wine(winecfg -v ${VERSION})
  endif()
  foreach(key IN LISTS REG_DELETE)
    # A key that is not there is fine.
    run(${REG_WINE} reg delete ${key} /f)
  endforeach()
  foreach(key IN LISTS REG_ADD)
    wine(reg add ${key} /f)
  endforeach()

  run(${WINE} ${HOST} ${ARGS} --json)
endif()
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
