# SendProfileListToServer through ovsetup-host.exe under Wine, its calls
# made by Wine's own WinINet over HTTPS: the registry's test switch sends
# them to the test host, which the Windows test builds name
# "localhost:PORT", where the fixture's "soap" service listens. Then what
# that service keeps: the machine registered under the customer key with
# the identifier the call set, and the profile list Wine's accounts gave.
#
#   -DWINE=wine64 -DREG_WINE=wine64 -DHOST=ovsetup-host.exe
#   -DSERVICE=ovsetup-service -DDIR=the fixture's folder
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS ${DIR}/state-soap)
  message(FATAL_ERROR "${DIR}/state-soap: no SOAP service (wine.service.start did not run it)")
endif()
set(key "HKLM\\Software\\brevik ltd\\Orvalis Dive")

string(RANDOM LENGTH 8 run_id)
set(out_file ${CMAKE_CURRENT_BINARY_DIR}/profile_list.${run_id}.out)
set(err_file ${CMAKE_CURRENT_BINARY_DIR}/profile_list.${run_id}.err)
execute_process(COMMAND ${REG_WINE} reg add ${key} /v SoapTestURL /t REG_DWORD /d 1 /f
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wine reg add ${key} /v SoapTestURL failed (${rc})")
endif()
execute_process(COMMAND ${WINE} ${HOST} call SendProfileListToServer LICENCEKEY=CUST-WINE
                        APPTITLE=Orvalis UNATTENDED=1 --json
                RESULT_VARIABLE rc OUTPUT_FILE ${out_file} ERROR_FILE ${err_file})
# The switch is this test's alone: the other cases see the production hosts.
execute_process(COMMAND ${REG_WINE} reg delete ${key} /f OUTPUT_QUIET ERROR_QUIET)
file(READ ${out_file} stdout)
file(READ ${err_file} stderr)
file(REMOVE ${out_file} ${err_file})
string(REPLACE "\r" "" stdout "${stdout}")
function(fail message)
  message(FATAL_ERROR "${message}\n--- stdout:\n${stdout}\n--- stderr:\n${stderr}")
endfunction()
if(NOT rc EQUAL 0)
  fail("ovsetup-host exited with ${rc}")
endif()
string(JSON result ERROR_VARIABLE json_error GET "${stdout}" result)
if(json_error OR NOT result STREQUAL "0")
  fail("not a call that returned 0: ${json_error}")
endif()
set(client_id "")
string(JSON count LENGTH "${stdout}" set)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${stdout}" set ${i} name)
    if(name STREQUAL "CLIENTID")
      string(JSON client_id GET "${stdout}" set ${i} value)
    endif()
  endforeach()
endif()
if(NOT client_id MATCHES "^[1-9][0-9]*$")
  fail("CLIENTID is '${client_id}', not an identifier the service gave")
endif()
message(STATUS "CLIENTID=${client_id}")

execute_process(COMMAND ${SERVICE} dump --state ${DIR}/state-soap RESULT_VARIABLE rc
                OUTPUT_VARIABLE log ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ovsetup-service dump failed (${rc}): ${err}")
endif()
message("${log}")
# Both calls over HTTPS, each with its page's action and the SOAP agent.
foreach(call "registerClient.php registerClient.php/registerClient"
             "addDataToQueue.php addDataToQueue.php/addDataToQueue")
  separate_arguments(call)
  list(GET call 0 page)
  list(GET call 1 action)
  if(NOT log MATCHES " https \"POST\" \"/${page}\" 200 host=\"localhost:[0-9]+\" [^\n]*user-agent=\"Borland SOAP 1.1\" soapaction=\".\"http://[^/\n]+/${action}.\"\"")
    message(FATAL_ERROR "no POST of /${page} over HTTPS with its action")
  endif()
endforeach()
if(NOT log MATCHES "(^|\n)client ${client_id} customer=\"CUST-WINE\" machine=\"[^\"]+\"")
  message(FATAL_ERROR "the service holds no client ${client_id} of CUST-WINE")
endif()
# Wine's own user has a profile and an account: the list names it.
if(NOT log MATCHES "(^|\n)data client=${client_id} type=4 [^\n]*data=\"<profiles><profile user=.\"[^\n]+</profiles>\"")
  message(FATAL_ERROR "the service holds no profile list naming a user for client ${client_id}")
endif()
message(STATUS "registered as client ${client_id}, with a profile list of Wine's accounts")
