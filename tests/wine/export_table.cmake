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

# In the 32-bit DLL every export is stdcall: the function removes its own
# arguments, and the installer's call leaves the stack as the export left
# it. A record export takes one pointer (ret $0x4), the ones without
# arguments plain ret, and UninstallWFPDriver its four 32-bit arguments
# (ret $0x10), though it reads none of them. Each export is disassembled from
# its address up to its first return; an export that is a jump thunk is
# followed to the function it jumps to. The scan stops at the next symbol
# where the DLL has them, so it never reads another function's return.
if(FORMAT STREQUAL "pei-i386")
  set(pops "")
  foreach(kind_pop IN ITEMS "RECORD|$0x4" "NOARG|" "NOARG_RESULT|" "FOURARG|$0x10")
    string(REPLACE "|" ";" kind_pop "${kind_pop}")
    list(GET kind_pop 0 kind)
    list(LENGTH kind_pop parts)
    set(pop "")
    if(parts GREATER 1)
      list(GET kind_pop 1 pop)
    endif()
    string(REGEX MATCH "#define OVSETUP_${kind}_EXPORTS\\(X\\)([^\n]*\\\\\n)*[^\n]*" block "${header}")
    string(REGEX MATCHALL "X\\(([A-Za-z0-9_]+)\\)" entries "${block}")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "X\\(([A-Za-z0-9_]+)\\)" "\\1" name "${entry}")
      if(NOT name STREQUAL "name")
        set(pop_${name} "${pop}")
        list(APPEND pops ${name})
      endif()
    endforeach()
  endforeach()

  string(REGEX MATCH "\nImageBase[ \t]+([0-9a-fA-F]+)" _ "${dump}")
  set(image_base "${CMAKE_MATCH_1}")
  # "<   N> +base<   M> RVA Export RVA" by ordinal index, and the names
  # table's "<   N> Name" giving each name's ordinal index.
  string(REGEX MATCHALL "\t<[ 0-9]+> \\+base<[ 0-9]+> [0-9a-fA-F]+ Export RVA" address_rows "${dump}")
  foreach(row IN LISTS address_rows)
    string(REGEX MATCH "^\t< *([0-9]+)> \\+base<[ 0-9]+> ([0-9a-fA-F]+)" _ "${row}")
    set(rva_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endforeach()
  foreach(row IN LISTS rows)
    string(REGEX MATCH "^\t< *([0-9]+)> (.+)$" _ "${row}")
    set(ordinal_${CMAKE_MATCH_2} "${CMAKE_MATCH_1}")
  endforeach()
  if(NOT image_base OR NOT address_rows)
    list(APPEND problems "no image base or export addresses in objdump's output")
    set(pops "")
  endif()

  # The first return from `address`, following a first instruction that
  # is a direct jump (a thunk). Sets `found` to the ret's operand ("" for a
  # plain ret) or to "?..." with what stopped the scan.
  function(first_return address)
    set(follow ON)
    foreach(hop RANGE 3)
      math(EXPR stop "0x${address} + 0x800" OUTPUT_FORMAT HEXADECIMAL)
      execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn --start-address=0x${address}
                              --stop-address=${stop} ${DLL}
                      OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_VARIABLE err)
      if(NOT rc EQUAL 0)
        set(found "?objdump -d failed: ${err}" PARENT_SCOPE)
        return()
      endif()
      string(REPLACE ";" "," listing "${listing}")
      string(REPLACE "\n" ";" lines "${listing}")
      set(first ON)
      set(jumped OFF)
      set(labels 0)
      foreach(line IN LISTS lines)
        if(line MATCHES "^[0-9a-f]+ <.*>:$")
          # A symbol: the first is this function's, the next another's.
          math(EXPR labels "${labels} + 1")
          if(labels GREATER 1)
            set(found "?no return before the next function" PARENT_SCOPE)
            return()
          endif()
        elseif(line MATCHES "^ *[0-9a-f]+:\t([a-z]+)[ ]*([^ <]*)")
          set(mnemonic "${CMAKE_MATCH_1}")
          set(operand "${CMAKE_MATCH_2}")
          if(mnemonic MATCHES "^ret[lw]?$")
            set(found "${operand}" PARENT_SCOPE)
            return()
          elseif(mnemonic MATCHES "^repz?$" AND operand MATCHES "^ret")
            set(found "" PARENT_SCOPE)
            return()
          elseif(first AND follow AND mnemonic STREQUAL "jmp" AND operand MATCHES "^[0-9a-f]+$")
            set(address "${operand}")
            set(jumped ON)
            break()
          endif()
          set(first OFF)
        endif()
      endforeach()
      if(NOT jumped)
        set(found "?no return found" PARENT_SCOPE)
        return()
      endif()
    endforeach()
    set(found "?a chain of jumps" PARENT_SCOPE)
  endfunction()

  set(checked "")
  foreach(name IN LISTS pops)
    if(NOT DEFINED ordinal_${name})
      continue()  # missing: reported above
    endif()
    set(rva "${rva_${ordinal_${name}}}")
    math(EXPR address "0x${image_base} + 0x${rva}" OUTPUT_FORMAT HEXADECIMAL)
    string(REGEX REPLACE "^0x" "" address "${address}")
    first_return(${address})
    if(found MATCHES "^\\?")
      string(SUBSTRING "${found}" 1 -1 why)
      list(APPEND problems "${name} at ${address}: ${why}")
    elseif(NOT found STREQUAL "${pop_${name}}")
      set(want "ret ${pop_${name}}")
      list(APPEND problems "${name} returns with \"ret ${found}\", not \"${want}\"")
    else()
      list(APPEND checked "${name}:ret${found}")
    endif()
  endforeach()
  message(STATUS "returns: ${checked}")
endif()

list(LENGTH expected count)
if(problems)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "${DLL}:\n  ${text}\nexpected ${count} exports: ${expected}\nexported: ${exported}")
endif()
message(STATUS "${DLL}: ${count} exports as listed, undecorated; imports ${imports}")
