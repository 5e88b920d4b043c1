# The DLL's export table against installer/export.h, and its imports.
#
#   -DOBJDUMP=... -DDLL=ovsetup.dll -DEXPORT_HEADER=installer/export.h
#   -DFORMAT=pei-i386|pei-x86-64
#
# Expected: every name of the header's export lists (the macros
# OVSETUP_..._EXPORTS(X), one X(Name) per export), each exported under its
# bare name - no "@4" and no leading underscore, as the installer looks
# exports up by name - and nothing else. The imports must all be system
# DLLs: a MinGW run time (libstdc++-6.dll, libwinpthread-1.dll...) would
# have to ship beside the DLL, and the installer has no place for it.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} RESULT_VARIABLE rc OUTPUT_VARIABLE dump
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p ${DLL} failed: ${err}")
endif()

set(problems "")
if(NOT dump MATCHES "file format ${FORMAT}")
  string(REGEX MATCH "file format [^\n]*" format "${dump}")
  list(APPEND problems "not ${FORMAT}: ${format}")
endif()

# The expected names, from the header's export-list macros.
file(READ ${EXPORT_HEADER} header)
string(REGEX MATCHALL "#define OVSETUP_[A-Z_]+_EXPORTS\\(X\\)([^\n]*\\\\\n)*[^\n]*" lists "${header}")
set(expected "")
foreach(block IN LISTS lists)
  string(REGEX MATCHALL "X\\(([A-Za-z0-9_]+)\\)" entries "${block}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "X\\(([A-Za-z0-9_]+)\\)" "\\1" name "${entry}")
    if(NOT name STREQUAL "name")
      list(APPEND expected ${name})
    endif()
  endforeach()
endforeach()
if(NOT expected)
  message(FATAL_ERROR "no export list found in ${EXPORT_HEADER}")
endif()

# The exported names: the "[Ordinal/Name Pointer] Table" rows "[   0] Name".
# Square brackets would keep CMake from splitting the rows into a list.
string(REPLACE "[" "<" dump "${dump}")
string(REPLACE "]" ">" dump "${dump}")
string(REGEX MATCH "<Ordinal/Name Pointer> Table[^\n]*\n(\t<[ 0-9]+> [^\n]*\n)*" table "${dump}")
string(REGEX MATCHALL "\t<[ 0-9]+> [^\n]+" rows "${table}")
set(exported "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^\t<[ 0-9]+> " "" name "${row}")
  list(APPEND exported "${name}")
endforeach()

foreach(name IN LISTS exported)
  if(name MATCHES "@|^_")
    list(APPEND problems "decorated export: ${name}")
  elseif(NOT name IN_LIST expected)
    list(APPEND problems "export not in the lists: ${name}")
  endif()
endforeach()
foreach(name IN LISTS expected)
  if(NOT name IN_LIST exported)
    list(APPEND problems "missing export: ${name}")
  endif()
endforeach()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(import IN LISTS imports)
  string(SUBSTRING "${import}" 10 -1 dll)
  if(dll MATCHES "^[Ll][Ii][Bb]")
    list(APPEND problems "imports a run time that would have to ship: ${dll}")
  endif()
endforeach()

list(LENGTH expected count)
if(problems)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "${DLL}:\n  ${text}\nexpected ${count} exports: ${expected}\nexported: ${exported}")
endif()
message(STATUS "${DLL}: ${count} exports as listed, undecorated; imports ${imports}")
