# The 32-bit DLL's imports against what Windows XP SP2 provides.
#
#   -DOBJDUMP=... -DDLL=ovsetup.dll -DAVAILABLE=tests/wine/windows_xp_imports.txt
#
# The installer loads the DLL on Windows 2000 and XP too, where one import
# missing from a system DLL (GetTickCount64, say, which is Vista's) makes
# LoadLibrary fail and the install stop before any of our code runs. The
# list holds "dll function" lines of functions known to be on XP SP2; an
# import not on it fails here, to be checked and added, or avoided. A
# function wanted only where it exists is looked up with GetProcAddress and
# is not an import.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} RESULT_VARIABLE rc OUTPUT_VARIABLE dump
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p ${DLL} failed: ${err}")
endif()

file(STRINGS ${AVAILABLE} lines REGEX "^[^#]")
set(available "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  string(TOLOWER "${line}" line)
  if(line MATCHES "^([a-z0-9_]+\\.dll) +([A-Za-z0-9_]+)$")
    list(APPEND available "${line}")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "${AVAILABLE}: not a \"dll function\" line: ${line}")
  endif()
endforeach()

# The import directory: a "DLL Name: X" line, then one row per function,
# "\t<address>\t<hint>  <name>". A row without a name is an import by ordinal,
# which names nothing to check.
string(REGEX MATCH "\n[^\n]*The Import Tables.*" imports_part "${dump}")
string(REGEX MATCH "^(.*)\n[^\n]*The Export Tables" _ "${imports_part}")
if(CMAKE_MATCH_1)
  set(imports_part "${CMAKE_MATCH_1}")
endif()
string(REPLACE ";" "," imports_part "${imports_part}")
string(REPLACE "\n" ";" rows "${imports_part}")
set(problems "")
set(dll "")
set(count 0)
foreach(row IN LISTS rows)
  if(row MATCHES "^\tDLL Name: (.+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    if(dll MATCHES "^lib")
      list(APPEND problems "imports a run time that would have to ship: ${CMAKE_MATCH_1}")
    endif()
  elseif(dll AND row MATCHES "^\t[0-9a-f]+\t +([0-9]+)  (.*)$")
    set(name "${CMAKE_MATCH_2}")
    math(EXPR count "${count} + 1")
    if(name STREQUAL "" OR name STREQUAL "<none>")
      list(APPEND problems "${dll}: import by ordinal ${CMAKE_MATCH_1}")
    else()
      string(TOLOWER "${dll} ${name}" entry)
      if(NOT entry IN_LIST available)
        list(APPEND problems "${dll} ${name}: not known to be on Windows XP SP2")
      endif()
    endif()
  elseif(row STREQUAL "")
    set(dll "")
  endif()
endforeach()
if(count EQUAL 0)
  list(APPEND problems "no imports found: the objdump output is not what this test reads")
endif()

if(problems)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
message(STATUS "${DLL}: all ${count} imports are on Windows XP SP2")
