# The 32-bit build's suite where the 32-bit Wine runs under emulation
# (qemu-user through a binfmt_misc entry of the test run's own; see
# scripts/windows-tests.sh). Each 32-bit Wine process takes about a minute
# to start there, so the product is checked in a handful of processes,
# label wine32 (ctest -L wine32):
#
#   wine32.installer_exports  the exports through a real call record, the
#                             stack measured after each call; BrandEXE and
#                             GetFileVersion on a copy of the client
#   wine32.platform           the platform conformance cases
#   wine32.trust_check        WinVerifyTrust on the signed module's variants
#   wine32.install_script     an install script through ovsetup-host.exe:
#                             the install data, branding and the drivers
#   wine32.dialogs            the providers check's dialog as a real window,
#                             its captures kept in screenshots/ (the page
#                             dialog's browser control, whose threads take
#                             the process down here, is left out)
#
# 32-bit Wine under qemu-user kills the process (SIGSEGV in its own signal
# handler, which finds no thread block) at the first exception raised after
# one of the process's threads has ended: a plain C program that ends a
# thread and then calls OutputDebugStringA dies the same way. Every export
# that talks to the service or the download host opens its connection
# through a worker thread, so the plan and the script stop at their
# "#!emulated-stop" line before those (TestConnection, DecideVersion, the
# registrations and the reports). They, and what the 64-bit suite runs
# besides (the registration programs, the services with a process of their
# own, the proxied calls, the login dialog), are left to it. Included from
# CMakeLists.txt, whose prefix fixture it shares.

# qemu-user gives a 32-bit guest its whole 4 GB by default, and places a
# mapping Wine asks for at an address of its own when the one asked for is
# taken; Wine's reservation of the address space then tries each 64 KB of
# the upper half in turn. A 3 GB guest space leaves that walk a quarter as
# long (about 40 s a process instead of 55).
set(wine32_environment ${wine_environment} QEMU_RESERVED_VA=0xc0000000 OVSETUP_WINE32_EMULATED=1)
set(wine32_tests "")

add_test(NAME wine32.platform
  COMMAND ${CMAKE_COMMAND} -DWINE=${wine}
          -DPROGRAM=$<TARGET_FILE:ovsetup_platform_conformance>
          -P ${CMAKE_CURRENT_SOURCE_DIR}/wine_program.cmake)
list(APPEND wine32_tests wine32.platform)

set(OVSETUP_SERVICE_PROGRAM "" CACHE FILEPATH "The native ovsetup-service, for the Wine HTTP tests")
set(OVSETUP_SERVICE_CERTS "" CACHE PATH "The folder of its test CA and certificates (ca.pem...)")
set(soap_port "")
if(OVSETUP_TEST_SERVICE_HOST MATCHES "^localhost:([0-9]+)$")
  set(soap_port ${CMAKE_MATCH_1})
endif()
if(OVSETUP_SERVICE_PROGRAM AND OVSETUP_SERVICE_CERTS AND soap_port)
  set(service_dir ${CMAKE_CURRENT_BINARY_DIR}/service)
  add_test(NAME wine32.service.start
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/service_fixture.sh start ${service_dir}
            ${OVSETUP_SERVICE_PROGRAM} ${OVSETUP_SERVICE_CERTS}
            ${PROJECT_SOURCE_DIR}/outside/service/make-test-certs.sh ${soap_port})
  add_test(NAME wine32.service.stop
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/service_fixture.sh stop ${service_dir})
  set_tests_properties(wine32.service.start PROPERTIES FIXTURES_SETUP wine32_service LABELS wine32)
  set_tests_properties(wine32.service.stop PROPERTIES FIXTURES_CLEANUP wine32_service LABELS wine32)
  # The prefix trusts the test CA (for the HTTPS service and the module's
  # signer): one more 32-bit process.
  add_test(NAME wine32.trust_test_ca
    COMMAND ${CMAKE_COMMAND} -DWINE=${wine} -DPROGRAM=$<TARGET_FILE:ovsetup_trust_root>
            -DARGS=Z:${OVSETUP_SERVICE_CERTS}/ca.pem
            -P ${CMAKE_CURRENT_SOURCE_DIR}/wine_program.cmake)
  set_tests_properties(wine32.trust_test_ca PROPERTIES FIXTURES_SETUP wine32_test_ca)
  list(APPEND wine32_tests wine32.trust_test_ca)

  wine_installer_exports_test(wine32.installer_exports ${service_dir})
  wine_install_script_test(wine32.install_script ${service_dir} -DEMULATED=ON)
  list(APPEND wine32_tests wine32.installer_exports wine32.install_script)
else()
  message(STATUS "wine32 service tests skipped: OVSETUP_SERVICE_PROGRAM, OVSETUP_SERVICE_CERTS "
                 "and a localhost:PORT OVSETUP_TEST_SERVICE_HOST are needed")
endif()

wine_trust_check_test(wine32.trust_check)
list(APPEND wine32_tests wine32.trust_check)

if(OVSETUP_XVFB_RUN)
  wine_dialogs_test(wine32.dialogs -DPROGRAM_TIMEOUT=600 -DBROWSER=OFF)
  list(APPEND wine32_tests wine32.dialogs)
endif()

# One at a time on the shared prefix; the time-outs allow for a loaded
# machine, where a process has been seen to take three times as long.
set_tests_properties(${wine32_tests} PROPERTIES
  LABELS wine32
  TIMEOUT 900
  RESOURCE_LOCK wine_prefix
  FIXTURES_REQUIRED wine_prefix
  ENVIRONMENT "${wine32_environment}"
  ENVIRONMENT_MODIFICATION "${wine_environment_changes}")
foreach(test IN LISTS wine32_tests)
  if(test STREQUAL "wine32.installer_exports" OR test STREQUAL "wine32.install_script")
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED wine32_service wine32_test_ca)
  endif()
endforeach()
# The prefix's first start runs Wine's 32-bit set-up under emulation too
# (about 3.5 minutes).
set_tests_properties(wine.prefix.create wine.prefix.remove PROPERTIES
  LABELS wine32
  TIMEOUT 1200
  RESOURCE_LOCK wine_prefix
  ENVIRONMENT "${wine32_environment}"
  ENVIRONMENT_MODIFICATION "${wine_environment_changes}")
