# Writes the header that names the accepted signer of the compatibility
# module: the SHA-256 of a certificate's DER encoding, or a fingerprint
# given outright.
#   cmake -DOPENSSL=... -DCERT=codesign.pem -DOUTPUT=compat_signer.h -P signer_header.cmake
#   cmake -DFINGERPRINT=<64 hex digits> -DOUTPUT=compat_signer.h -P signer_header.cmake
if(DEFINED FINGERPRINT AND NOT FINGERPRINT STREQUAL "")
  string(TOLOWER "${FINGERPRINT}" fingerprint)
else()
  get_filename_component(dir ${OUTPUT} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${OPENSSL} x509 -in ${CERT} -outform DER -out ${OUTPUT}.der
                  RESULT_VARIABLE failed ERROR_VARIABLE error)
  if(failed)
    message(FATAL_ERROR "cannot read the code-signing certificate ${CERT}: ${error}")
  endif()
  file(SHA256 ${OUTPUT}.der fingerprint)
  file(REMOVE ${OUTPUT}.der)
endif()
if(NOT fingerprint MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "'${fingerprint}' is no SHA-256 fingerprint")
endif()
string(LENGTH "${fingerprint}" length)
if(NOT length EQUAL 64)
  message(FATAL_ERROR "'${fingerprint}' is no SHA-256 fingerprint")
endif()
set(text "// Generated: the SHA-256 of the accepted signer's certificate.\n#pragma once\n#define OVSETUP_COMPAT_SIGNER_SHA256 \"${fingerprint}\"\n")
file(WRITE ${OUTPUT} "${text}")
