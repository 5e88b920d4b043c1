# WinVerifyTrust on the signed forms of the stand-in module: the prefix
# trusts the CA that signed them, then ovsetup_trust_check checks each.
#
#   -DWINE=wine64 -DTRUST_ROOT=ovsetup_trust_root.exe -DPROGRAM=ovsetup_trust_check.exe
#   -DCA=ca.pem -DMODULES=folder -DSIGNER_HEADER=compat_signer.h
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/run_wine_program.cmake)
file(STRINGS ${SIGNER_HEADER} line REGEX "OVSETUP_COMPAT_SIGNER_SHA256 \"[0-9a-f]+\"")
if(NOT line MATCHES "\"([0-9a-f]+)\"")
  message(FATAL_ERROR "no fingerprint in ${SIGNER_HEADER}")
endif()
set(fingerprint ${CMAKE_MATCH_1})
# Z: is the Linux root in every Wine prefix.
string(REPLACE "/" "\\" modules "Z:${MODULES}")
set(program ${PROGRAM})
set(PROGRAM ${TRUST_ROOT})
run_wine_program(text "Z:${CA}")
set(PROGRAM ${program})
run_wine_program(text "${modules}" ${fingerprint})
