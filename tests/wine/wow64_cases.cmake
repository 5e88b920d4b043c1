# The library as it runs on 64-bit Windows: a 32-bit process, which
# IsWow64Process answers true for, so the classification gives the 64-bit
# kinds and "ARCH" 64, and which sees HKLM\Software through
# Software\WOW6432Node. One table for two runs with the same inputs: the
# 32-bit Windows build through ovsetup-host.exe under Wine, on a 64-bit
# prefix, and the native build through ovsetup-host on a simulated machine
# whose process is WOW64 (both in tests/wine/CMakeLists.txt).
#
# The includer defines
#   wow64_case(NAME VERSION v [REG_DELETE key...] [REG_ADD key...] ARGS ...
#              RESULT n [SET N=V...] [ABSENT N...] [DEBUG re...])
# VERSION is a Windows version as winecfg -v names it (host_call.cmake has
# what each sets). Keys are named as the 64-bit view names them: a key of
# the 32-bit view is under Software\WOW6432Node. A simulated machine starts
# with none of them; the Wine prefix keeps keys from case to case, hence
# REG_DELETE.

wow64_case(check_os_version.win10 VERSION win10 RESULT 0
  ARGS call CheckOSVersion MAJORVERSION=1 UNATTENDED=1
  SET OSVERSION=10.0 OSVER_MAJOR=10 OSVER_MINOR=0 "OSVERSION_DESC=Windows 10 64bit" ARCH=64
  DEBUG "^OS: Windows 10 64bit \\(38\\), 64bit: True \\(Error: \\)$")
wow64_case(check_os_version.win8 VERSION win8 RESULT 0
  ARGS call CheckOSVersion MAJORVERSION=1 UNATTENDED=1
  SET OSVERSION=6.2 "OSVERSION_DESC=Windows 8 64bit" ARCH=64
  DEBUG "^OS: Windows 8 64bit \\(35\\), 64bit: True \\(Error: \\)$")
wow64_case(check_os_version.win7 VERSION win7 RESULT 0
  ARGS call CheckOSVersion MAJORVERSION=1 UNATTENDED=1
  SET OSVERSION=6.1 OSVER_MAJOR=6 OSVER_MINOR=1 "OSVERSION_DESC=Windows 7 64bit" ARCH=64
  DEBUG "^OS: Windows 7 64bit \\(31\\), 64bit: True \\(Error: \\)$")
# Vista is not among the current line's systems, in either edition.
wow64_case(check_os_version.vista_unsupported VERSION vista RESULT -1
  ARGS call CheckOSVersion MAJORVERSION=1 UNATTENDED=1
  SET OSVERSION=6.0 "OSVERSION_DESC=Windows Vista 64bit" ARCH=64
  DEBUG "^OS: Windows Vista 64bit \\(27\\), 64bit: True \\(Error: \\)$"
        "^Unsupported Windows version \\(Windows Vista 64bit\\) for OV v1 - signalling installation to stop$")
# The deployer runs on both editions of the servers; the older line only on
# the 32-bit Server 2003.
wow64_case(check_os_version.win2008_deployer VERSION win2008 RESULT 0
  ARGS call CheckOSVersion MAJORVERSION=DEPLOYER UNATTENDED=1
  SET OSVERSION=6.0 "OSVERSION_DESC=Windows Server 2008 64bit" ARCH=64
  DEBUG "^OS: Windows Server 2008 64bit \\(29\\), 64bit: True \\(Error: \\)$")
wow64_case(check_os_version.win2003_deployer VERSION win2003 RESULT 0
  ARGS call CheckOSVersion MAJORVERSION=DEPLOYER UNATTENDED=1
  SET OSVERSION=5.2 "OSVERSION_DESC=Windows Server 2003 64bit" ARCH=64
  DEBUG "^OS: Windows Server 2003 64bit \\(25\\), 64bit: True \\(Error: \\)$")
wow64_case(check_os_version.win2003_older_line VERSION win2003 RESULT -1
  ARGS call CheckOSVersion MAJORVERSION=2 UNATTENDED=1
  SET "OSVERSION_DESC=Windows Server 2003 64bit" ARCH=64
  DEBUG "^OS: Windows Server 2003 64bit \\(25\\), 64bit: True \\(Error: \\)$"
        "^Unsupported Windows version \\(Windows Server 2003 64bit\\) for OV v2 - signalling installation to stop$")

# A Citrix server is a 32-bit Server 2003: on the 64-bit one the key is not
# looked for, whichever view holds it.
set(citrix_keys "HKLM\\Software\\Citrix" "HKLM\\Software\\WOW6432Node\\Citrix")
wow64_case(citrix.server2003_64_key_in_32bit_view VERSION win2003 RESULT 0
  REG_DELETE ${citrix_keys} REG_ADD "HKLM\\Software\\WOW6432Node\\Citrix"
  ARGS call IsCitrixInstall)
wow64_case(citrix.server2003_64_key_in_64bit_view VERSION win2003 RESULT 0
  REG_DELETE ${citrix_keys} REG_ADD "HKLM\\Software\\Citrix"
  ARGS call IsCitrixInstall)

# The call record of a 32-bit library: a variable given is replaced in
# place, a value longer than its slot is cut to the slot less its NUL, and a
# name whose "%NAME%" does not fit a name slot is not added.
wow64_case(record.replaced_in_place VERSION win10 RESULT 0
  ARGS call CheckOSVersion MAJORVERSION=1 UNATTENDED=1 OSVERSION=old ARCH=
  SET OSVERSION=10.0 ARCH=64)
wow64_case(record.value_cut_to_slot VERSION win10 RESULT 0
  ARGS call CheckOSVersion MAJORVERSION=1 UNATTENDED=1 --value-slot 8
  SET OSVERSION=10.0 OSVERSION_DESC=Windows ARCH=64)
wow64_case(record.name_too_long_for_slot VERSION win10 RESULT 0
  ARGS call CheckOSVersion MAJORVERSION=1 UNATTENDED=1 --name-slot 16
  SET OSVERSION=10.0 ARCH=64 ABSENT OSVERSION_DESC)
