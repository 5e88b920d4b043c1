# The dialogs program on a virtual X display of its own: Xvfb, started by
# xvfb-run for this one program. The prefix's Wine server is stopped before
# and after, so that neither this program's desktop nor an earlier one
# without a display is shared with another test.
#
#   -DWINE=wine64 -DWINESERVER=wineserver -DXVFB_RUN=xvfb-run
#   -DPROGRAM=ovsetup_dialogs.exe -DDIR=the test's folder
#   -DSHOTS=where the captures are kept
#   -DPROGRAM_TIMEOUT=seconds the program may take (100; more under
#    emulation, where a Wine process starts in about a minute)
#   -DBROWSER=OFF      the providers check's dialog alone, not the page
#                      dialog (its browser control does not run under
#                      emulation)
cmake_minimum_required(VERSION 3.25)
if(NOT PROGRAM_TIMEOUT)
  set(PROGRAM_TIMEOUT 100)
endif()
file(REMOVE_RECURSE ${DIR})
file(REMOVE_RECURSE ${SHOTS})
file(MAKE_DIRECTORY ${SHOTS} ${DIR}/pages)
execute_process(COMMAND ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${WINESERVER} -w OUTPUT_QUIET ERROR_QUIET)
# Z: is the Linux root in every Wine prefix.
string(REPLACE "/" "\\" shots "Z:${SHOTS}")
string(REPLACE "/" "\\" pages "Z:${DIR}/pages")
# The browser control shows pages only with Wine's Gecko engine, which
# Debian does not package: without it the cases that follow a page's links
# are skipped, and the engine stays off (else Wine offers to download it).
get_filename_component(prefix_dir "$ENV{WINEPREFIX}" ABSOLUTE)
set(pages_mode no-pages)
# (The prefix has an empty gecko folder of its own either way: the engine
# is its xul.dll, or the installer package Wine takes it from.)
file(GLOB_RECURSE gecko_files
     /usr/share/wine/gecko/*.msi /opt/wine/gecko/*.msi
     ${prefix_dir}/drive_c/windows/system32/gecko/*xul.dll)
if(gecko_files)
  set(pages_mode pages)
  set(ENV{WINEDLLOVERRIDES} "mscoree=")
endif()
if(DEFINED BROWSER AND NOT BROWSER)
  set(pages_mode no-browser)
endif()
set(log ${DIR}/dialogs.log)
execute_process(
  COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24 -nolisten tcp" ${WINE} ${PROGRAM} ${shots} ${pages} ${pages_mode}
  RESULT_VARIABLE rc OUTPUT_FILE ${log} ERROR_FILE ${log} TIMEOUT ${PROGRAM_TIMEOUT})
execute_process(COMMAND ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${WINESERVER} -w OUTPUT_QUIET ERROR_QUIET)
file(READ ${log} text)
string(REPLACE "\r" "" text "${text}")
message("${text}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${rc})")
endif()
file(GLOB kept ${SHOTS}/*.bmp)
foreach(file IN LISTS kept)
  message("kept: ${file}")
endforeach()
