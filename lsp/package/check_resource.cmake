# The LSP package in a Windows build's DLL, as objdump -p shows the resource
# directory: a type EXE and under it the name REGISTERLSP (the resource
# compiler keeps names in upper case, and FindResource compares them so),
# whose data has the archive's size; the archive itself is a 7z file.
#
#   -DOBJDUMP=... -DDLL=ovsetup.dll -DARCHIVE=rl.7z
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} RESULT_VARIABLE rc OUTPUT_VARIABLE dump
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p ${DLL} failed: ${err}")
endif()
set(problems "")
if(NOT dump MATCHES "Entry: name: \\[[^]\n]*\\]: EXE, ")
  list(APPEND problems "no resource type EXE")
endif()
if(dump MATCHES "Entry: name: \\[[^]\n]*\\]: REGISTERLSP, [^\n]*\n[^\n]*Language Table[^\n]*\n[^\n]*Entry: ID[^\n]*\n[^\n]*Leaf: Addr: 0x[0-9a-fA-F]+, Size: 0x([0-9a-fA-F]+)")
  math(EXPR embedded "0x${CMAKE_MATCH_1}")
  file(SIZE ${ARCHIVE} built)
  if(NOT embedded EQUAL built)
    list(APPEND problems "the resource holds ${embedded} bytes, the archive ${built}")
  endif()
else()
  list(APPEND problems "no resource REGISTERLSP with one language")
endif()
file(READ ${ARCHIVE} signature LIMIT 6 HEX)
if(NOT signature STREQUAL "377abcaf271c")
  list(APPEND problems "${ARCHIVE} is no 7z archive (it starts ${signature})")
endif()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
message(STATUS "${DLL}: resource EXE/REGISTERLSP of ${built} bytes, the LSP package")
