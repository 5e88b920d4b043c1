# One export called by installer_play.exe under Wine, with the installer's
# command line, and the lines it must print.
#
#   -DWINE=wine64 -DPROGRAM=installer_play.exe -DDLL=/path/ovsetup.dll
#   -DEXPORT=IsUnattended [-DARGS=arg|arg...] [-DPARAM=text]
#   [-DVARS=NAME=VALUE|...] [-DSHOW=NAME|...] -DEXPECT=line|line...
#   [-DREJECT=line|...] [-DVERSION_OF=/path/file]   (version.dll's reading after)
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/run_wine_program.cmake)

# Z: is the Linux root in every Wine prefix.
function(windows_path out path)
  string(REPLACE "/" "\\" path "${path}")
  set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()

windows_path(dll "${DLL}")
set(ENV{OVSETUP_PLAY_DLL} "${dll}")
set(ENV{OVSETUP_PLAY_EXPORT} "${EXPORT}")
set(ENV{OVSETUP_PLAY_PARAM} "${PARAM}")
set(ENV{OVSETUP_PLAY_VARS} "${VARS}")
set(ENV{OVSETUP_PLAY_SHOW} "${SHOW}")
set(ENV{OVSETUP_PLAY_VERSION_OF} "")
if(VERSION_OF)
  windows_path(version_of "${VERSION_OF}")
  set(ENV{OVSETUP_PLAY_VERSION_OF} "${version_of}")
endif()
string(REPLACE "|" ";" args "${ARGS}")
run_wine_program(text ${args})

string(REPLACE "\n" ";" lines "${text}")
string(REPLACE "|" ";" expected "${EXPECT}")
foreach(line IN LISTS expected)
  if(NOT line IN_LIST lines)
    message(FATAL_ERROR "${EXPORT}: no line \"${line}\" in:\n${text}")
  endif()
endforeach()
string(REPLACE "|" ";" rejected "${REJECT}")
foreach(line IN LISTS rejected)
  if(line IN_LIST lines)
    message(FATAL_ERROR "${EXPORT}: the line \"${line}\" must not be there:\n${text}")
  endif()
endforeach()
