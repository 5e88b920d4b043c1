# SendHardwareInfo through ovsetup-host.exe under Wine with the real
# readings of the machine (Wine's), sent over HTTPS to the test host as in
# profile_list.cmake. The client is registered first by
# SendProfileListToServer; then the inventory the service keeps for it: a
# well-formed report (xmllint) holding a disk, a processor and memory.
#
#   -DWINE=wine64 -DREG_WINE=wine64 -DHOST=ovsetup-host.exe
#   -DSERVICE=ovsetup-service -DXMLLINT=xmllint -DDIR=the fixture's folder
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS ${DIR}/state-soap)
  message(FATAL_ERROR "${DIR}/state-soap: no SOAP service (wine.service.start did not run it)")
endif()
set(key "HKLM\\Software\\brevik ltd\\Orvalis Dive")
string(RANDOM LENGTH 8 run_id)
set(base ${CMAKE_CURRENT_BINARY_DIR}/hardware_info.${run_id})

function(fail message)
  message(FATAL_ERROR "${message}")
endfunction()

# Calls one export; its JSON answer in `out`.
function(host_call out)
  execute_process(COMMAND ${WINE} ${HOST} call ${ARGN} --json
                  RESULT_VARIABLE rc OUTPUT_FILE ${base}.out ERROR_FILE ${base}.err)
  file(READ ${base}.out stdout)
  file(READ ${base}.err stderr)
  file(REMOVE ${base}.out ${base}.err)
  string(REPLACE "\r" "" stdout "${stdout}")
  if(NOT rc EQUAL 0)
    fail("ovsetup-host call ${ARGN} exited with ${rc}\n${stdout}\n${stderr}")
  endif()
  set(${out} "${stdout}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${REG_WINE} reg add ${key} /v SoapTestURL /t REG_DWORD /d 1 /f
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  fail("wine reg add ${key} /v SoapTestURL failed (${rc})")
endif()
host_call(registered SendProfileListToServer LICENCEKEY=CUST-HW APPTITLE=Orvalis UNATTENDED=1)
set(client_id "")
string(JSON count LENGTH "${registered}" set)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${registered}" set ${i} name)
    if(name STREQUAL "CLIENTID")
      string(JSON client_id GET "${registered}" set ${i} value)
    endif()
  endforeach()
endif()
if(NOT client_id MATCHES "^[1-9][0-9]*$")
  execute_process(COMMAND ${REG_WINE} reg delete ${key} /f OUTPUT_QUIET ERROR_QUIET)
  fail("CLIENTID is '${client_id}', not an identifier the service gave\n${registered}")
endif()
host_call(sent SendHardwareInfo CLIENTID=${client_id} UNATTENDED=1)
# The switch is this test's alone: the other cases see the production hosts.
execute_process(COMMAND ${REG_WINE} reg delete ${key} /f OUTPUT_QUIET ERROR_QUIET)
string(JSON result GET "${sent}" result)
if(NOT result STREQUAL "0")
  fail("SendHardwareInfo returned ${result}\n${sent}")
endif()

execute_process(COMMAND ${SERVICE} dump --state ${DIR}/state-soap --json RESULT_VARIABLE rc
                OUTPUT_VARIABLE dump ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("ovsetup-service dump failed (${rc}): ${err}")
endif()
set(report "")
string(JSON queued LENGTH "${dump}" queued_data)
if(queued GREATER 0)
  math(EXPR last "${queued} - 1")
  foreach(i RANGE ${last})
    string(JSON client GET "${dump}" queued_data ${i} client)
    string(JSON type GET "${dump}" queued_data ${i} type)
    if(client STREQUAL client_id AND type STREQUAL "3")
      string(JSON report GET "${dump}" queued_data ${i} data)
    endif()
  endforeach()
endif()
if(report STREQUAL "")
  fail("the service holds no inventory (type 3) for client ${client_id}")
endif()
file(WRITE ${base}.xml "${report}")
execute_process(COMMAND ${XMLLINT} --noout ${base}.xml RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("the stored inventory is not well-formed: ${err}")
endif()
file(REMOVE ${base}.xml)
string(LENGTH "${report}" size)
message(STATUS "inventory of client ${client_id}: ${size} bytes")
foreach(what
    "^<\\?xml version=\"1.0\" encoding=\"[^\"]+\" standalone=\"yes\"\\?>\r\n<classes componentname="
    "</classes>\r\n$"
    "<section name=\"Disk_C\">\r\n<data name=\"VolumeLabel\""
    "<data name=\"Capacity\" type=\"integer\" unit=\"B\">[1-9][0-9]*</data>"
    "<section name=\"Processor #0\">\r\n<data name=\"Vendor\" type=\"string\">[A-Za-z]+</data>"
    "<data name=\"PhysicalTotal\" type=\"integer\" unit=\"B\">[1-9][0-9]*</data>"
    "<data name=\"PageSize\" type=\"integer\" unit=\"B\">[1-9][0-9]*</data>"
    "<LSPs classname=\"TLSPs\">")
  if(NOT report MATCHES "${what}")
    string(SUBSTRING "${report}" 0 2000 head)
    fail("the stored inventory holds no match of ${what}\n${head}")
  endif()
endforeach()
