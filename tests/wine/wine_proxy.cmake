# The prefix's WinINet proxy, set to the test fixture's plain listener so a
# host name reaches loopback, and taken off again. REG_WINE runs Wine's reg.
#
#   wine_proxy_on(PORT)   ProxyServer 127.0.0.1:PORT, enabled, no bypass list
#   wine_proxy_off()      disabled and the server removed; stops the test
#                         when it cannot be switched off
set(wine_proxy_settings "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings")

function(wine_proxy_reg)
  execute_process(COMMAND ${REG_WINE} reg ${ARGV} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  set(rc ${rc} PARENT_SCOPE)
endfunction()

function(wine_proxy_off)
  wine_proxy_reg(add ${wine_proxy_settings} /v ProxyEnable /t REG_DWORD /d 0 /f)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the proxy could not be switched off again (${rc})")
  endif()
  wine_proxy_reg(delete ${wine_proxy_settings} /v ProxyServer /f)
endfunction()

function(wine_proxy_on port)
  # No bypass list: the hosts asked for would not be on one, but a list left
  # by an earlier test could name them.
  wine_proxy_reg(delete ${wine_proxy_settings} /v ProxyOverride /f)
  wine_proxy_reg(add ${wine_proxy_settings} /v ProxyServer /t REG_SZ /d 127.0.0.1:${port} /f)
  if(rc EQUAL 0)
    wine_proxy_reg(add ${wine_proxy_settings} /v ProxyEnable /t REG_DWORD /d 1 /f)
  endif()
  if(NOT rc EQUAL 0)
    wine_proxy_off()
    message(FATAL_ERROR "the proxy could not be set (${rc})")
  endif()
endfunction()
