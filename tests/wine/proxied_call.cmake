# One call through ovsetup-host.exe (host_call.cmake) with the prefix's
# Internet settings sending plain HTTP through a proxy: a plain service of
# service_fixture.sh, which answers a request in proxy form itself. So the
# production host's reserved name, which no resolver here knows, reaches the
# service without a change to the machine's name lookup. The settings are
# put back to a direct connection afterwards, whatever the call gave: the
# prefix is shared by every Wine test.
#
#   -DDIR=the fixture's folder   -DPROXY=NAME  a service of DIR/plain-ports
#   -DSERVICE=ovsetup-service    -DLOGGED=RE   a line its log must then have
#                                              (its state is DIR/state-NAME)
#   and host_call.cmake's: -DWINE -DREG_WINE -DHOST -DARGS -DRESULT -DSET
#   -DABSENT (lists separated by "|")
#
# WinINet's preconfigured access (INTERNET_OPEN_TYPE_PRECONFIG) takes the
# user's proxy from these values, which Wine's wininet.dll reads when a
# session is opened.
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS ${DIR}/plain-ports)
  message(FATAL_ERROR "${DIR}/plain-ports: no services (wine.service.start did not run)")
endif()
file(READ ${DIR}/plain-ports ports)
if(NOT ports MATCHES "(^| )${PROXY}=([0-9]+)")
  message(FATAL_ERROR "${DIR}/plain-ports has no ${PROXY} service: ${ports}")
endif()
set(port ${CMAKE_MATCH_2})

include(${CMAKE_CURRENT_LIST_DIR}/wine_proxy.cmake)
wine_proxy_on(${port})

execute_process(
  COMMAND ${CMAKE_COMMAND} -DWINE=${WINE} -DREG_WINE=${REG_WINE} -DHOST=${HOST} "-DARGS=${ARGS}"
          -DRESULT=${RESULT} "-DSET=${SET}" "-DABSENT=${ABSENT}"
          -P ${CMAKE_CURRENT_LIST_DIR}/host_call.cmake
  RESULT_VARIABLE call_rc OUTPUT_VARIABLE call_out ERROR_VARIABLE call_err)
wine_proxy_off()
message("${call_out}${call_err}")
if(NOT call_rc EQUAL 0)
  message(FATAL_ERROR "the call through the proxy 127.0.0.1:${port} failed")
endif()

if(LOGGED)
  execute_process(COMMAND ${SERVICE} dump --state ${DIR}/state-${PROXY} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE log ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ovsetup-service dump failed (${rc}): ${err}")
  endif()
  if(NOT log MATCHES "${LOGGED}")
    message(FATAL_ERROR "the ${PROXY} service logged no request matching '${LOGGED}':\n${log}")
  endif()
  message(STATUS "the ${PROXY} service logged the request in proxy form")
endif()
