# The LSP package through a Windows build's DLL under Wine: TestRegisterKLSP,
# the dry run, writes the package from the DLL's resource to c:\ov, extracts
# it there with the 7-Zip library and deletes the programs and the archive
# again, so that the two provider DLLs alone stay, byte for byte the ones
# the build packed.
#
#   -DWINE=...            the Wine loader of the build's kind
#   -DHOST=...            ovsetup-host.exe
#   -DLIBRARY=...         ovsetup.dll
#   -DSEVEN_ZIP_DLL=...   7za-ov.dll (scripts/windows-deps.sh)
#   -DSTAGE=...           the folder the package was packed from
#   -DDIR=...             a folder of the test's own
# WINEPREFIX in the environment names the prefix.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../tests/wine/run_wine_program.cmake)

if(NOT EXISTS ${SEVEN_ZIP_DLL})
  message(FATAL_ERROR "No 7-Zip library at ${SEVEN_ZIP_DLL}: run scripts/windows-deps.sh")
endif()
if("$ENV{WINEPREFIX}" STREQUAL "")
  message(FATAL_ERROR "WINEPREFIX is not set")
endif()
# The host loads the library from beside itself, and the library the 7-Zip
# library by its bare name, which the program's folder answers first.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
file(COPY ${HOST} ${LIBRARY} ${SEVEN_ZIP_DLL} DESTINATION ${DIR})
get_filename_component(host_name ${HOST} NAME)
set(PROGRAM ${DIR}/${host_name})
set(ov $ENV{WINEPREFIX}/drive_c/ov)
file(REMOVE_RECURSE ${ov})
file(MAKE_DIRECTORY ${ov})

run_wine_program(output call TestRegisterKLSP)
set(problems "")
foreach(line "Extracting LSP zip to c:\\\\ov\\\\rl\\.7z" "Unzipping LSP files to c:\\\\ov\\\\"
             "Executing c:\\\\ov\\\\RegisterLSP\\.exe -b -d c:\\\\ov\\\\OVLSPProxy\\.dll"
             "Deleting temp files")
  if(NOT output MATCHES "debug \\[[0-9]+\\] ${line}\n")
    list(APPEND problems "no debug line matching ${line}")
  endif()
endforeach()
if(output MATCHES "Error in RegisterKLSP")
  list(APPEND problems "the dry run failed")
endif()
file(GLOB left RELATIVE ${ov} ${ov}/*)
list(SORT left)
if(NOT left STREQUAL "OVLSPProxy.dll;OVLSPProxy64.dll")
  list(APPEND problems "c:\\ov holds '${left}', not the two provider DLLs alone")
endif()
foreach(name OVLSPProxy.dll OVLSPProxy64.dll)
  if(EXISTS ${ov}/${name})
    file(SHA256 ${ov}/${name} got)
    file(SHA256 ${STAGE}/${name} packed)
    if(NOT got STREQUAL packed)
      list(APPEND problems "c:\\ov\\${name} is not the file packed")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${ov} ${DIR})
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "TestRegisterKLSP under Wine:\n  ${text}")
endif()
