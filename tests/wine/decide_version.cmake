# DecideVersion played by installer_play.exe under Wine: ovcompat.dll
# fetched through the real WinINet from the fixture's plain service (reached
# as the prefix's proxy, so the download host's name needs no resolver),
# checked with WinVerifyTrust against the prefix's roots (the test CA that
# wine.trust_test_ca added) and called. The module asked for version 1
# (V1COMMANDLINE) leaves it as it came, so "1" comes only from a module that
# was trusted and called; a refused one gives "2". "COMPATMOD" is a date
# before any file's, so each run fetches the module it put on the service.
# The settings are put back to a direct connection afterwards.
#
#   -DDIR=the fixture's folder  -DMODULE=the signed variant to serve
#   -DVERSION=1 or 2 expected   -DREG_WINE=wine64
#   and installer_play.cmake's: -DWINE -DPROGRAM -DDLL
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS ${DIR}/plain-ports)
  message(FATAL_ERROR "${DIR}/plain-ports: no services (wine.service.start did not run)")
endif()
file(READ ${DIR}/plain-ports ports)
if(NOT ports MATCHES "(^| )http=([0-9]+)")
  message(FATAL_ERROR "${DIR}/plain-ports has no http service: ${ports}")
endif()
set(port ${CMAKE_MATCH_2})
file(COPY_FILE ${MODULE} ${DIR}/files/ovcompat.dll)

include(${CMAKE_CURRENT_LIST_DIR}/wine_proxy.cmake)
wine_proxy_on(${port})

if(VERSION STREQUAL "1")
  set(selected "Version 1 selected")
else()
  set(selected "Failed to load ovcompat.dll - going with v2")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -DWINE=${WINE} -DPROGRAM=${PROGRAM} -DDLL=${DLL}
          -DEXPORT=DecideVersion
          "-DVARS=V1COMMANDLINE=1|APPTITLE=Client|COMPATMOD=Thu, 01 Jan 1970 00:00:00 GMT"
          "-DSHOW=VERSION_TO_INSTALL|ABORT"
          "-DEXPECT=result=0|VERSION_TO_INSTALL=${VERSION}|ABORT unset"
          -P ${CMAKE_CURRENT_LIST_DIR}/installer_play.cmake
  RESULT_VARIABLE call_rc OUTPUT_VARIABLE call_out ERROR_VARIABLE call_err)
wine_proxy_off()
message("${call_out}${call_err}")
if(NOT call_rc EQUAL 0)
  message(FATAL_ERROR "DecideVersion did not give version ${VERSION}")
endif()
