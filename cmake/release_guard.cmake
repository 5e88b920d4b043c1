# A release build (OVSETUP_TEST_BUILD OFF, the default) refuses to configure
# while a product setting still holds the value the project is developed and
# tested with. Built so, the DLL would accept a compatibility module signed
# by a certificate whose key lies in a build folder, open its LSP package
# with a password everyone with the sources knows, and talk to hosts that
# exist only on the tests' machines. One message names every such setting,
# so that one more configure with all of them given is enough.
#
# Included by the top-level CMakeLists.txt once the settings are defined.

# Whether HOST (with or without :PORT, an IPv6 address in brackets) can only
# be a test host: a name under a top-level domain reserved for tests and
# examples, or one never to be resolved (.test, .example, .invalid), a
# loopback name (localhost, .localhost) or a loopback address. Such a
# name cannot reach a service on a customer's machine. Second-level example
# domains (example.com) are real names and left alone.
function(_ovsetup_is_test_host host out)
  string(TOLOWER "${host}" name)
  if(name MATCHES "^\\[([^]]*)\\](:[0-9]+)?$")
    set(name "${CMAKE_MATCH_1}")
  elseif(name MATCHES "^([^:]*):[0-9]+$")
    set(name "${CMAKE_MATCH_1}")
  endif()
  string(REGEX REPLACE "\\.$" "" name "${name}")
  if(name MATCHES "(^|\\.)(test|example|invalid|localhost)$"
     OR name MATCHES "^127\\.[0-9]+\\.[0-9]+\\.[0-9]+$"
     OR name STREQUAL "::1")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The test code-signing certificates this build makes or is given, where
# they exist when it is configured: its own test-certs folder, and the one
# a Windows test build shares with the native service.
function(_ovsetup_test_signer_files out)
  set(dirs ${CMAKE_BINARY_DIR}/test-certs)
  if(OVSETUP_SERVICE_CERTS)
    list(APPEND dirs ${OVSETUP_SERVICE_CERTS})
  endif()
  set(files)
  foreach(dir IN LISTS dirs)
    foreach(name codesign other-signer expired-signer)
      if(EXISTS ${dir}/${name}.pem)
        list(APPEND files ${dir}/${name}.pem)
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# The SHA-256 of a certificate's DER encoding, lower case, as the signer
# header takes it (outside/ovcompat/signer_header.cmake); empty when it
# cannot be read.
function(_ovsetup_certificate_sha256 file out)
  set(${out} "" PARENT_SCOPE)
  find_program(OVSETUP_OPENSSL openssl)
  if(NOT OVSETUP_OPENSSL)
    return()
  endif()
  execute_process(COMMAND ${OVSETUP_OPENSSL} x509 -in ${file} -noout -fingerprint -sha256
                  RESULT_VARIABLE failed OUTPUT_VARIABLE text ERROR_QUIET)
  if(failed OR NOT text MATCHES "=([0-9A-Fa-f:]+)")
    return()
  endif()
  string(REPLACE ":" "" fingerprint "${CMAKE_MATCH_1}")
  string(TOLOWER "${fingerprint}" fingerprint)
  set(${out} ${fingerprint} PARENT_SCOPE)
endfunction()

function(_ovsetup_release_guard)
  # Each problem: the setting's line and how to give it.
  set(found "")
  set(how "")

  if(OVSETUP_COMPAT_SIGNER_SHA256 STREQUAL "")
    string(APPEND found
      "    OVSETUP_COMPAT_SIGNER_SHA256 is empty, which means the build's test\n"
      "      code-signing certificate\n")
    string(APPEND how
      "    -DOVSETUP_COMPAT_SIGNER_SHA256=<the SHA-256, 64 hex digits, of the DER\n"
      "      certificate that signs the product's ovcompat.dll>\n")
  else()
    string(TOLOWER "${OVSETUP_COMPAT_SIGNER_SHA256}" signer)
    _ovsetup_test_signer_files(files)
    foreach(file IN LISTS files)
      _ovsetup_certificate_sha256(${file} fingerprint)
      if(fingerprint STREQUAL signer)
        string(APPEND found
          "    OVSETUP_COMPAT_SIGNER_SHA256 holds ${OVSETUP_COMPAT_SIGNER_SHA256},\n"
          "      the SHA-256 of the test code-signing certificate ${file}\n")
        string(APPEND how
          "    -DOVSETUP_COMPAT_SIGNER_SHA256=<the SHA-256, 64 hex digits, of the DER\n"
          "      certificate that signs the product's ovcompat.dll>\n")
        break()
      endif()
    endforeach()
  endif()

  if(OVSETUP_LSP_PACKAGE_PASSWORD STREQUAL OVSETUP_LSP_PACKAGE_DEVELOPMENT_PASSWORD)
    string(APPEND found
      "    OVSETUP_LSP_PACKAGE_PASSWORD holds the development password\n"
      "      \"${OVSETUP_LSP_PACKAGE_DEVELOPMENT_PASSWORD}\"\n")
    string(APPEND how
      "    -DOVSETUP_LSP_PACKAGE_PASSWORD=<the product's 8-character package password>\n")
  endif()

  foreach(setting IN ITEMS
          OVSETUP_PRODUCTION_SERVICE_HOST OVSETUP_DATA_SERVICE_HOST
          OVSETUP_SETTINGS_SERVICE_HOST OVSETUP_TEST_SERVICE_HOST
          OVSETUP_SCHEMA_NAMESPACE_HOST OVSETUP_DOWNLOAD_HOST)
    _ovsetup_is_test_host("${${setting}}" test_host)
    if(test_host)
      string(APPEND found "    ${setting} holds \"${${setting}}\", a test host\n")
      get_property(what CACHE ${setting} PROPERTY HELPSTRING)
      string(APPEND how "    -D${setting}=<host>[:<port>]   (${what})\n")
    endif()
  endforeach()

  if(found STREQUAL "")
    return()
  endif()
  message(FATAL_ERROR
    "This is a release build (OVSETUP_TEST_BUILD is OFF), and these product "
    "settings still hold their development or test values:\n"
    "${found}"
    "Give each its product value on the configure command line (or to "
    "scripts/build-dll.sh, which passes -D options on):\n"
    "${how}"
    "or, for a build with the test settings that is not to be released, "
    "-DOVSETUP_TEST_BUILD=ON (scripts/build-dll.sh --test-build).\n"
    "docs/release-build.md describes each setting.")
endfunction()

if(NOT OVSETUP_TEST_BUILD)
  _ovsetup_release_guard()
endif()
