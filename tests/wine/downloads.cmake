# GetFile under Wine against the services of service_fixture.sh, then what
# the services logged: each file asked for once over HTTPS, with the
# If-Modified-Since the program printed for it (none for the file not there
# locally), and nothing at all from the services whose certificates failed.
#
#   -DWINE=wine64 -DPROGRAM=ovsetup_downloads.exe -DSERVICE=ovsetup-service
#   -DDIR=the fixture's folder
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS ${DIR}/ports)
  message(FATAL_ERROR "${DIR}/ports: no services (wine.service.start did not run)")
endif()
file(READ ${DIR}/ports ports)
set(args "")
foreach(name https untrusted wrong-name expired)
  if(NOT ports MATCHES "(^| )${name}=([0-9]+)")
    message(FATAL_ERROR "${DIR}/ports has no ${name} service: ${ports}")
  endif()
  list(APPEND args ${name}=${CMAKE_MATCH_2})
endforeach()
# Z: is the Linux root in every Wine prefix.
list(APPEND args files=Z:${DIR}/files)

include(${CMAKE_CURRENT_LIST_DIR}/run_wine_program.cmake)
run_wine_program(text ${args})

function(dump state out)
  execute_process(COMMAND ${SERVICE} dump --state ${DIR}/${state} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE log ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ovsetup-service dump --state ${DIR}/${state} failed (${rc}): ${err}")
  endif()
  set(${out} "${log}" PARENT_SCOPE)
endfunction()

# The dates GetFile took from the local copy, in the order of the cases
# that had one.
string(REGEX MATCHALL "if-modified-since: [^\n]*" dates "${text}")
list(TRANSFORM dates REPLACE "^if-modified-since: " "")
list(LENGTH dates count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "the program printed ${count} If-Modified-Since dates, not 2")
endif()
list(GET dates 0 kept_date)
list(GET dates 1 replaced_date)

dump(state-http log)
set(agent "user-agent=\"Borland HTTP 1.1\"")
foreach(case "fresh.dll 200 -" "kept.dll 304 \"${kept_date}\"" "replaced.dll 200 \"${replaced_date}\"")
  string(REGEX MATCH "^([^ ]+) ([0-9]+) (.*)$" _ "${case}")
  set(path ${CMAKE_MATCH_1})
  set(status ${CMAKE_MATCH_2})
  set(since ${CMAKE_MATCH_3})
  string(REGEX MATCHALL "[^\n]* \"GET\" \"/${path}\" [^\n]*" lines "${log}")
  list(LENGTH lines asked)
  if(NOT asked EQUAL 1)
    message(FATAL_ERROR "/${path} was asked for ${asked} times, not once:\n${log}")
  endif()
  string(REGEX REPLACE "([][\\\\.*+?^$()|{}])" "\\\\\\1" quoted_since "${since}")
  if(NOT lines MATCHES " https \"GET\" \"/${path}\" ${status} host=\"localhost:[0-9]+\" if-modified-since=${quoted_since} ${agent} ")
    message(FATAL_ERROR "/${path}: not ${status} over HTTPS with If-Modified-Since ${since}:\n${lines}")
  endif()
  message(STATUS "/${path}: ${status}, If-Modified-Since ${since}")
endforeach()

foreach(name untrusted wrong-name expired)
  dump(state-${name} log)
  if(NOT log STREQUAL "")
    message(FATAL_ERROR "the ${name} service answered a request past its certificate:\n${log}")
  endif()
endforeach()
message(STATUS "the services whose certificates failed logged no request")
