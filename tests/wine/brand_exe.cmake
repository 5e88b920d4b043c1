# BrandEXE through installer_play.exe under Wine on a copy of the stand-in
# client, then Windows' own reading of its version strings, then the copy run.
#
#   -DWINE=wine64 -DPROGRAM=installer_play.exe -DDLL=ovsetup.dll
#   -DCLIENT=ovclient.exe -DDIR=a scratch folder
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${DIR})
set(folder "${DIR}/brand test")
file(MAKE_DIRECTORY "${folder}")
set(copy "${folder}/ovclient.exe")
file(COPY_FILE ${CLIENT} "${copy}")
file(TIMESTAMP "${copy}" before "%s" UTC)

string(REPLACE "/" "\\" windows_copy "Z:${copy}")
string(TIMESTAMP year "%Y")
execute_process(
  COMMAND ${CMAKE_COMMAND} -DWINE=${WINE} -DPROGRAM=${PROGRAM} -DDLL=${DLL} -DEXPORT=BrandEXE
          "-DPARAM=\"${windows_copy}\",Setup" "-DVARS=COMPANY=Acme Ltd|APPTITLE=Acme Client"
          "-DVERSION_OF=${copy}"
          "-DEXPECT=result=0|version FileDescription=Acme Client Setup|version CompanyName=Acme Ltd|version ProductName=Acme Client|version FileVersion=4.2.0.17"
          -P ${CMAKE_CURRENT_LIST_DIR}/installer_play.cmake
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "BrandEXE did not brand ${copy} as expected")
endif()
# installer_play.cmake passes the program's output on through message().
if(NOT "${out}${err}" MATCHES "version LegalCopyright=[^\n]*${year}")
  message(FATAL_ERROR "the copyright does not name ${year}")
endif()
file(TIMESTAMP "${copy}" after "%s" UTC)
if(NOT before STREQUAL after)
  message(FATAL_ERROR "the branded file's time moved from ${before} to ${after}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/run_wine_program.cmake)
set(PROGRAM "${copy}")
run_wine_program(text)
if(NOT text MATCHES "ovclient: running")
  message(FATAL_ERROR "the branded client did not run: ${text}")
endif()
