# The HTTP cases under Wine against the services of service_fixture.sh, then
# what the plain service logged of the POST: its body's length and the
# header line sent with it.
#
#   -DWINE=wine64 -DPROGRAM=ovsetup_http_requests.exe -DSERVICE=ovsetup-service
#   -DDIR=the fixture's folder
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS ${DIR}/ports)
  message(FATAL_ERROR "${DIR}/ports: no services (wine.service.start did not run)")
endif()
file(READ ${DIR}/ports ports)
string(STRIP "${ports}" ports)
separate_arguments(ports UNIX_COMMAND "${ports}")

include(${CMAKE_CURRENT_LIST_DIR}/run_wine_program.cmake)
run_wine_program(text ${ports})

execute_process(COMMAND ${SERVICE} dump --state ${DIR}/state-http RESULT_VARIABLE rc
                OUTPUT_VARIABLE log ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ovsetup-service dump failed (${rc}): ${err}")
endif()
# The program posts "<posted>", 1000 x and "</posted>", with a SOAPAction
# line among its send's own headers.
set(posted "\"POST\" \"/posted\" 200 [^\n]* soapaction=\"\\\\\"urn:ovsetup-wine#post\\\\\"\" body=1017")
if(NOT log MATCHES "${posted}")
  message(FATAL_ERROR "the service logged no POST of /posted with its header and 1017 bytes:\n${log}")
endif()
message(STATUS "the service logged the POST with its header and its 1017 bytes")
