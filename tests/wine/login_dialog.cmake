# The login dialog program on a virtual X display of its own, as
# dialogs.cmake runs the providers check's: Xvfb started by xvfb-run for
# this one program, the prefix's Wine server stopped before and after.
#
#   -DWINE=wine64 -DWINESERVER=wineserver -DXVFB_RUN=xvfb-run
#   -DPROGRAM=ovsetup_login_dialog.exe -DDIR=the test's folder
#   -DSHOTS=where the capture is kept
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${SHOTS} ${DIR})
file(REMOVE ${SHOTS}/deployer_login.bmp)
execute_process(COMMAND ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${WINESERVER} -w OUTPUT_QUIET ERROR_QUIET)
# Z: is the Linux root in every Wine prefix.
string(REPLACE "/" "\\" shots "Z:${SHOTS}")
set(log ${DIR}/login_dialog.log)
execute_process(
  COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24 -nolisten tcp" ${WINE} ${PROGRAM} ${shots}
  RESULT_VARIABLE rc OUTPUT_FILE ${log} ERROR_FILE ${log} TIMEOUT 100)
execute_process(COMMAND ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${WINESERVER} -w OUTPUT_QUIET ERROR_QUIET)
file(READ ${log} text)
string(REPLACE "\r" "" text "${text}")
message("${text}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${rc})")
endif()
if(EXISTS ${SHOTS}/deployer_login.bmp)
  message("kept: ${SHOTS}/deployer_login.bmp")
endif()
