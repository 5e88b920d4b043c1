# Every export of the DLL called by installer_exports.exe under Wine, as the
# installer calls them (installer_exports.plan), in one process: a Wine
# process under emulation takes about a minute to start.
#
#   -DWINE -DPROGRAM -DDLL   the loader, the stand-in installer, the library
#   -DPLAN                   the plan; @DIR@ and @CLIENT@ become Windows paths
#   -DCLIENT                 the stand-in client executable, to brand a copy of
#   -DDIR                    this run's own folder
#   -DSERVICE_DIR -DMODULE -DREG_WINE
#                            the service fixture's folder, the signed module it
#                            serves to DecideVersion, and the wine64 that sets
#                            the prefix's proxy to its plain service
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/run_wine_program.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/wine_proxy.cmake)

file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR}/install ${DIR}/desktop "${DIR}/brand me")
file(COPY_FILE ${CLIENT} "${DIR}/brand me/ovclient.exe")
file(WRITE ${DIR}/page.html "<html><body>Your key: %LOGINKEY%</body></html>\n")
# The package folders are files: the LSP exports stop before they run the
# registration programs (each a Wine process of its own; they are run by
# the 64-bit suite's wine.lsp_exports).
file(WRITE ${DIR}/not-a-folder "")
if(DEFINED ENV{WINEPREFIX})
  file(REMOVE_RECURSE $ENV{WINEPREFIX}/drive_c/ov)
  file(WRITE $ENV{WINEPREFIX}/drive_c/ov "")
endif()

function(windows_path out path)
  string(REPLACE "/" "\\" path "Z:${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()
windows_path(dir_win ${DIR})
windows_path(client_win ${CLIENT})
windows_path(dll_win ${DLL})
file(READ ${PLAN} plan)
string(REPLACE "@DIR@" "${dir_win}" plan "${plan}")
string(REPLACE "@CLIENT@" "${client_win}" plan "${plan}")
# With the fixture's module DecideVersion trusts and calls it and keeps
# version 1; without one it goes with version 2.
if(SERVICE_DIR)
  string(REPLACE "@DECIDED@" "1" plan "${plan}")
else()
  string(REPLACE "@DECIDED@" "2" plan "${plan}")
endif()
file(WRITE ${DIR}/plan.txt "${plan}")
windows_path(plan_win ${DIR}/plan.txt)

set(proxied OFF)
if(SERVICE_DIR)
  file(READ ${SERVICE_DIR}/plain-ports ports)
  if(NOT ports MATCHES "(^| )http=([0-9]+)")
    message(FATAL_ERROR "${SERVICE_DIR}/plain-ports has no http service: ${ports}")
  endif()
  file(COPY_FILE ${MODULE} ${SERVICE_DIR}/files/ovcompat.dll)
  wine_proxy_on(${CMAKE_MATCH_2})
  set(proxied ON)
endif()
execute_process(COMMAND ${WINE} ${PROGRAM} ${dll_win} ${plan_win} RESULT_VARIABLE rc
                OUTPUT_FILE ${DIR}/output.log ERROR_FILE ${DIR}/output.log)
if(proxied)
  wine_proxy_off()
endif()
file(READ ${DIR}/output.log text)
string(REPLACE "\r" "" text "${text}")
message("${text}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the stand-in installer's calls failed (${rc})")
endif()
if(NOT text MATCHES "\n[0-9]+ exports, 0 failures\n")
  message(FATAL_ERROR "not every export was called and checked")
endif()
