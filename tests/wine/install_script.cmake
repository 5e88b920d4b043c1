# The install script install_script.ovs through ovsetup-host.exe
# under Wine, with the registry's test switch on so the service's exports
# reach the substitute service; then what the service stored of it.
#
#   -DWINE -DREG_WINE -DHOST -DSCRIPT -DCLIENT -DSERVICE -DDIR (the service
#   fixture's folder) -DARCH (what CheckOSVersion answers: 64 for the 32-bit
#   build on the 64-bit prefix, 32 for the 64-bit build) -DEMULATED=ON (the
#   32-bit Wine under qemu-user: the script ends at its "#!emulated-stop")
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS ${DIR}/state-soap)
  message(FATAL_ERROR "${DIR}/state-soap: no SOAP service (the service fixture did not run it)")
endif()
file(COPY_FILE ${CLIENT} $ENV{WINEPREFIX}/drive_c/windows/temp/ovclient.exe)
# The switch as the library reads it: a 32-bit process on the 64-bit
# prefix sees HKLM\Software through WOW6432Node, which wine64's reg writes
# by that name.
if(ARCH STREQUAL "64")
  set(key "HKLM\\Software\\WOW6432Node\\brevik ltd\\Orvalis Dive")
else()
  set(key "HKLM\\Software\\brevik ltd\\Orvalis Dive")
endif()
execute_process(COMMAND ${REG_WINE} reg add ${key} /v SoapTestURL /t REG_DWORD /d 1 /f
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wine reg add ${key} /v SoapTestURL failed (${rc})")
endif()
string(RANDOM LENGTH 8 run_id)
set(output ${CMAKE_CURRENT_BINARY_DIR}/install_script.${run_id}.log)
set(script ${SCRIPT})
if(EMULATED)
  file(READ ${SCRIPT} text)
  string(FIND "${text}" "#!emulated-stop" stop)
  string(SUBSTRING "${text}" 0 ${stop} text)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/install_script.emulated.ovs)
  file(WRITE ${script} "${text}echo Install done\n")
endif()
string(REPLACE "/" "\\" script_win "Z:${script}")
execute_process(COMMAND ${WINE} ${HOST} run ${script_win}
                RESULT_VARIABLE rc OUTPUT_FILE ${output} ERROR_FILE ${output})
execute_process(COMMAND ${REG_WINE} reg delete ${key} /f OUTPUT_QUIET ERROR_QUIET)
file(READ ${output} text)
file(REMOVE ${output})
string(REPLACE "\r" "" text "${text}")
message("${text}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ovsetup-host.exe run failed (${rc})")
endif()
# What each step must have left, as the host prints it (its debug lines,
# and Wine's own notes, between the lines of a call).
string(REGEX REPLACE "(debug \\[[0-9]+\\]|wine:)[^\n]*\n" "" steps "${text}")
set(expectations
    "call CheckOSVersion\n(set [^\n]*\n)*set ARCH=${ARCH}\nresult 0\n"
    "call GetFileVersion[^\n]*\nset FILEVERSIONRESULT=4\\.2\\.0\\.17\n"
    "Install done")
if(NOT EMULATED)
  list(APPEND expectations
       "call SendProfileListToServer\nset CLIENTID=[1-9][0-9]*\nresult 0\n"
       "call RegisterDeployerInstall\nset DEPLOYERID=[1-9][0-9]*\nresult 0\n"
       "call SendHardwareInfo\nresult 0\n"
       "call GetProxyServers\n(set [^\n]*\n)*result 0\n")
endif()
foreach(expected IN LISTS expectations)
  if(NOT steps MATCHES "${expected}")
    message(FATAL_ERROR "the output lacks: ${expected}")
  endif()
endforeach()
if(text MATCHES "debug \\[[0-9]+\\] (An error occurred|Failed to)[^\n]*")
  message(FATAL_ERROR "a step reported a failure: ${CMAKE_MATCH_0}")
endif()
# The service stored the registration the host printed.
if(EMULATED)
  return()
endif()
execute_process(COMMAND ${SERVICE} dump --state ${DIR}/state-soap RESULT_VARIABLE rc
                OUTPUT_VARIABLE log ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT log MATCHES "CUST-WINE")
  message(FATAL_ERROR "the service holds no registration of CUST-WINE (${rc}): ${log}${err}")
endif()
