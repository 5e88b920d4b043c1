# The TDI and NDIS driver exports of a Windows build under Wine, on the
# prefix's own service manager and registry:
#
#   InstallOVTDI    -1: the kernel-driver service "ovtdimon" (start 1, error
#                   control 1, group PNP_TDI, DependOnService tcpip), its tag
#                   in PNP_TDI's group order list right after TCP/IP's;
#                   a second call -1 with the list as it was after the first.
#   InstallOVNDIS   -1: the OVNDISRD key with Type 1, Group "Streams
#                   Drivers", Start 1 and ErrorControl 1.
#   UninstallOVTDI and UninstallOVNDIS: -1, the service and the key gone and
#                   the list as before.
#
# A new prefix has no group order list and a Tcpip key that is no service:
# both are put there first as Windows has them (TCP/IP tagged 10, first of
# four tags), the service manager restarted to read them, and taken away
# again at the end. Wine gives no tags to services it creates, so there the
# new service's tag is 0 and that is what the list must hold.
#
#   -DWINE=...            the Wine loader of the build's kind
#   -DREG_WINE=...        wine64, for reg (WINE when not given)
#   -DWINESERVER=...      the server, restarted after the seeding
#   -DHOST=...            ovsetup-host.exe
#   -DLIBRARY=...         ovsetup.dll
#   -DSERVICE_PROGRAM=... ovsetup_test_service.exe (its "config" step)
#   -DDIR=...             a folder of the test's own
# WINEPREFIX in the environment names the prefix.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/run_wine_program.cmake)

foreach(file ${HOST} ${LIBRARY} ${SERVICE_PROGRAM})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing")
  endif()
endforeach()
if(NOT REG_WINE)
  set(REG_WINE ${WINE})
endif()

file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR}/bin)
file(COPY ${HOST} ${LIBRARY} ${SERVICE_PROGRAM} DESTINATION ${DIR}/bin)
get_filename_component(host_name ${HOST} NAME)
get_filename_component(service_name ${SERVICE_PROGRAM} NAME)

set(problems "")
function(problem text)
  string(REPLACE ";" " " text "${text}")
  set(problems ${problems} "${text}" PARENT_SCOPE)
endfunction()

set(services "HKLM\\SYSTEM\\CurrentControlSet\\Services")
set(group_order "HKLM\\SYSTEM\\CurrentControlSet\\Control\\GroupOrderList")

# reg, its output in `reg_out` and whether it succeeded in `reg_ok`.
function(reg)
  execute_process(COMMAND ${REG_WINE} reg ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  string(REPLACE "\r" "" out "${out}")
  set(reg_out "${out}" PARENT_SCOPE)
  if(rc EQUAL 0)
    set(reg_ok ON PARENT_SCOPE)
  else()
    set(reg_ok OFF PARENT_SCOPE)
  endif()
endfunction()

# A value as reg query prints it: "NAME    TYPE    DATA"; sets `type` and
# `data` ("" and "" when there is none).
function(reg_value key name)
  reg(query "${key}" /v ${name})
  set(type "" PARENT_SCOPE)
  set(data "" PARENT_SCOPE)
  if(reg_ok AND reg_out MATCHES "\n +${name} +(REG_[A-Z_]+) +([^\n]*)")
    set(type ${CMAKE_MATCH_1} PARENT_SCOPE)
    set(data "${CMAKE_MATCH_2}" PARENT_SCOPE)
  endif()
endfunction()

# The PNP_TDI list as tags, "count: t1 t2 ...", from its REG_BINARY bytes.
function(read_group_order out_var)
  reg_value("${group_order}" PNP_TDI)
  string(REGEX REPLACE "[^0-9A-Fa-f]" "" hex "${data}")
  string(LENGTH "${hex}" length)
  set(words "")
  set(at 0)
  while(at LESS length)
    string(SUBSTRING "${hex}" ${at} 8 word)
    # Little-endian bytes.
    string(SUBSTRING "${word}" 6 2 b3)
    string(SUBSTRING "${word}" 4 2 b2)
    string(SUBSTRING "${word}" 2 2 b1)
    string(SUBSTRING "${word}" 0 2 b0)
    math(EXPR value "0x${b3}${b2}${b1}${b0}")
    list(APPEND words ${value})
    math(EXPR at "${at} + 8")
  endwhile()
  if(NOT type STREQUAL "REG_BINARY")
    set(words "(${type})")
  endif()
  set(${out_var} "${words}" PARENT_SCOPE)
endfunction()

function(host_call)
  set(PROGRAM ${DIR}/bin/${host_name})
  run_wine_program(output call ${ARGN})
  if(output MATCHES "\nresult (-?[0-9]+)\n")
    set(result ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(result "none" PARENT_SCOPE)
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

# "type start error-control tag group" of a service.
function(service_config name out_var)
  set(PROGRAM ${DIR}/bin/${service_name})
  run_wine_program(text config ${name})
  string(STRIP "${text}" text)
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

function(restart_services)
  execute_process(COMMAND ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND ${WINESERVER} -w OUTPUT_QUIET ERROR_QUIET)
endfunction()

# --- The prefix as Windows has it.
reg(query "${group_order}" /v PNP_TDI)
set(seeded_group_order OFF)
if(NOT reg_ok)
  # Count 4, then the tags 10, 11, 12, 13.
  reg(add "${group_order}" /v PNP_TDI /t REG_BINARY
      /d 040000000a0000000b0000000c0000000d000000 /f)
  set(seeded_group_order ON)
endif()
reg_value("${services}\\Tcpip" Type)
set(seeded_tcpip OFF)
if(type STREQUAL "")
  foreach(value "Type|REG_DWORD|1" "Start|REG_DWORD|1" "ErrorControl|REG_DWORD|1"
                "Tag|REG_DWORD|10" "Group|REG_SZ|PNP_TDI"
                "ImagePath|REG_EXPAND_SZ|system32\\drivers\\tcpip.sys"
                "DisplayName|REG_SZ|TCP/IP Protocol Driver")
    string(REPLACE "|" ";" value "${value}")
    list(GET value 0 name)
    list(GET value 1 kind)
    list(GET value 2 content)
    reg(add "${services}\\Tcpip" /v ${name} /t ${kind} /d "${content}" /f)
  endforeach()
  set(seeded_tcpip ON)
endif()
# The service manager reads its database when it starts.
restart_services()
service_config(Tcpip tcpip_config)
string(REPLACE " " ";" tcpip_fields "${tcpip_config}")
list(GET tcpip_fields 3 tcpip_tag)
read_group_order(before)
message(STATUS "TCP/IP: ${tcpip_config}; PNP_TDI before: ${before}")

# --- Install the TDI driver, twice.
host_call(InstallOVTDI UNATTENDED=1)
if(NOT result STREQUAL "-1")
  problem("InstallOVTDI answered ${result}, not -1:\n${output}")
endif()
service_config(ovtdimon config)
if(NOT config MATCHES "^1 1 1 [0-9]+ PNP_TDI$")
  problem("ovtdimon: type, start, error control, tag and group are \"${config}\", not \"1 1 1 TAG PNP_TDI\"")
endif()
string(REPLACE " " ";" fields "${config}")
list(LENGTH fields field_count)
set(tag 0)
if(field_count GREATER 3)
  list(GET fields 3 tag)
endif()
reg_value("${services}\\ovtdimon" ImagePath)
if(NOT data MATCHES "^system32\\\\drivers\\\\ovtdimon\\.sys$")
  problem("ovtdimon's image path is \"${data}\"")
endif()
reg_value("${services}\\ovtdimon" DependOnService)
if(NOT type STREQUAL "REG_MULTI_SZ" OR NOT data MATCHES "^[Tt][Cc][Pp][Ii][Pp](\\\\0)?$")
  problem("ovtdimon depends on \"${data}\" (${type}), not tcpip alone")
endif()
# The new tag right after TCP/IP's.
set(expected "")
list(GET before 0 count)
list(SUBLIST before 1 -1 tags)
list(FIND tags ${tcpip_tag} at)
if(at GREATER_EQUAL 0)
  math(EXPR after "${at} + 1")
  list(INSERT tags ${after} ${tag})
else()
  list(INSERT tags 0 ${tcpip_tag} ${tag})
endif()
list(LENGTH tags count)
set(expected ${count} ${tags})
read_group_order(installed)
message(STATUS "PNP_TDI after InstallOVTDI: ${installed}")
if(NOT installed STREQUAL expected)
  problem("PNP_TDI after InstallOVTDI: ${installed}, not ${expected} (TCP/IP's tag ${tcpip_tag}, the new ${tag})")
endif()
host_call(InstallOVTDI UNATTENDED=1)
if(NOT result STREQUAL "-1")
  problem("a second InstallOVTDI answered ${result}, not -1:\n${output}")
endif()
read_group_order(again)
if(NOT again STREQUAL installed)
  problem("PNP_TDI after a second InstallOVTDI: ${again}, not ${installed}")
endif()

# --- The NDIS driver's key.
host_call(InstallOVNDIS UNATTENDED=1)
if(NOT result STREQUAL "-1")
  problem("InstallOVNDIS answered ${result}, not -1:\n${output}")
endif()
foreach(value "Type|REG_DWORD|0x1" "Group|REG_SZ|Streams Drivers" "Start|REG_DWORD|0x1"
              "ErrorControl|REG_DWORD|0x1")
  string(REPLACE "|" ";" value "${value}")
  list(GET value 0 name)
  list(GET value 1 kind)
  list(GET value 2 content)
  reg_value("${services}\\OVNDISRD" ${name})
  if(NOT type STREQUAL kind OR NOT data STREQUAL content)
    problem("OVNDISRD's ${name} is \"${data}\" (${type}), not \"${content}\" (${kind})")
  endif()
endforeach()
reg_value("${services}\\OVNDISRD" ImagePath)
if(NOT type STREQUAL "")
  problem("OVNDISRD has an image path: ${data}")
endif()

# --- And both away again.
host_call(UninstallOVTDI)
if(NOT result STREQUAL "-1")
  problem("UninstallOVTDI answered ${result}, not -1:\n${output}")
endif()
host_call(UninstallOVNDIS)
if(NOT result STREQUAL "-1")
  problem("UninstallOVNDIS answered ${result}, not -1:\n${output}")
endif()
read_group_order(removed)
if(NOT removed STREQUAL before)
  problem("PNP_TDI after UninstallOVTDI: ${removed}, not ${before}")
endif()
foreach(name ovtdimon OVNDISRD)
  reg(query "${services}\\${name}")
  if(reg_ok)
    problem("${name} is still in the registry:\n${reg_out}")
  endif()
endforeach()

# --- The prefix as it was.
if(seeded_group_order)
  reg(delete "${group_order}" /f)
endif()
if(seeded_tcpip)
  foreach(name Type Start ErrorControl Tag Group ImagePath DisplayName)
    reg(delete "${services}\\Tcpip" /v ${name} /f)
  endforeach()
endif()
restart_services()

if(problems)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "The driver exports under Wine:\n  ${text}")
endif()
