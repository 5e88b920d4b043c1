# The layered-service-provider exports of a Windows build under Wine, on the
# prefix's own Winsock catalogue and with the 7-Zip library the Windows
# dependencies built:
#
#   IsOurLSPInstalled   Wine's catalogue holds no layered entry: 0.
#   ExtractSetupFiles   a plain archive made here with 7z comes out whole
#                       (-1); an encrypted one, which the export opens
#                       without a password, fails (0) and leaves no file; an
#                       archive holding "../evil.txt" writes nothing outside
#                       FILEEXTRACTDIR.
#   RegisterKLSP        into a folder given in its short form, as the
#                       installer gives "SHORTMAINDIR": the package taken out
#                       of the DLL, the registration programs run hidden and
#                       waited for, and the programs and the archive deleted,
#                       the provider DLLs left.
#
#   -DWINE=...            the Wine loader of the build's kind
#   -DHOST=...            ovsetup-host.exe
#   -DLIBRARY=...         ovsetup.dll
#   -DSEVEN_ZIP_DLL=...   7za-ov.dll (scripts/windows-deps.sh)
#   -DSEVEN_ZIP=...       the 7z command of this machine, to make the archives
#   -DIS64=ON|OFF         whether the library sees 64-bit Windows (the 32-bit
#                         build on the 64-bit prefix), so that RegisterLSP64
#                         runs too
#   -DDIR=...             a folder of the test's own
# WINEPREFIX in the environment names the prefix.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/run_wine_program.cmake)

foreach(file ${SEVEN_ZIP_DLL} ${HOST} ${LIBRARY})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing")
  endif()
endforeach()
if("$ENV{WINEPREFIX}" STREQUAL "")
  message(FATAL_ERROR "WINEPREFIX is not set")
endif()
set(drive_c $ENV{WINEPREFIX}/drive_c)

# The host loads the library from beside itself, and the library the 7-Zip
# library by its bare name, which the program's folder answers first.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR}/bin)
file(COPY ${HOST} ${LIBRARY} ${SEVEN_ZIP_DLL} DESTINATION ${DIR}/bin)
get_filename_component(host_name ${HOST} NAME)
set(PROGRAM ${DIR}/bin/${host_name})

set(problems "")
function(problem text)
  set(problems ${problems} "${text}" PARENT_SCOPE)
endfunction()

# One export call; sets `result` and `debug` (its debug lines, one a line).
function(host_call)
  run_wine_program(output call ${ARGN})
  if(output MATCHES "\nresult (-?[0-9]+)\n")
    set(result ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(result "none" PARENT_SCOPE)
  endif()
  # Backslashes and semicolons are put aside while the lines are a list: a
  # line ending in a backslash would swallow the separator after it.
  string(REPLACE "\\" "<bs>" output "${output}")
  string(REPLACE ";" "<sc>" output "${output}")
  set(lines "")
  string(REGEX MATCHALL "debug \\[[0-9]+\\] [^\n]*" found "${output}")
  foreach(line IN LISTS found)
    string(REGEX REPLACE "^debug \\[[0-9]+\\] " "" line "${line}")
    string(APPEND lines "${line}\n")
  endforeach()
  string(REPLACE "<bs>" "\\" lines "${lines}")
  string(REPLACE "<sc>" ";" lines "${lines}")
  set(debug "${lines}" PARENT_SCOPE)
endfunction()

# --- IsOurLSPInstalled on Wine's catalogue.
host_call(IsOurLSPInstalled)
if(NOT result STREQUAL "0")
  problem("IsOurLSPInstalled answered ${result} on Wine's catalogue, not 0")
endif()
foreach(line "Checking if OV LSP installed" "LSP not installed")
  if(NOT debug MATCHES "(^|\n)${line}\n")
    problem("IsOurLSPInstalled: no debug line '${line}'")
  endif()
endforeach()

# --- ExtractSetupFiles on archives made here.
set(stage ${DIR}/stage)
file(MAKE_DIRECTORY ${stage}/sub)
file(WRITE ${stage}/readme.txt "The first file.\n")
file(WRITE ${stage}/sub/data.txt "A file in a folder.\n")
function(seven_zip)
  execute_process(COMMAND ${SEVEN_ZIP} ${ARGN} WORKING_DIRECTORY ${stage}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err
                  INPUT_FILE ${DIR}/password)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "7z ${ARGN} failed (${rc}): ${err}")
  endif()
endfunction()
file(WRITE ${DIR}/password "wine-test-pw\n")
seven_zip(a -bd ${DIR}/plain.7z readme.txt sub)
seven_zip(a -bd -p -mhe=on ${DIR}/encrypted.7z readme.txt sub)
# "../evil.txt": an entry renamed so after it was added.
seven_zip(a -bd ${DIR}/hostile.7z readme.txt)
seven_zip(rn -bd ${DIR}/hostile.7z readme.txt ../evil.txt)

function(extract archive folder)
  file(REMOVE_RECURSE ${drive_c}/ovx)
  file(MAKE_DIRECTORY ${drive_c}/ovx/${folder})
  file(COPY ${DIR}/${archive} DESTINATION ${drive_c}/ovx)
  host_call(ExtractSetupFiles UNATTENDED=1 "ZIPFILENAME=C:\\ovx\\${archive}"
            "FILEEXTRACTDIR=C:\\ovx\\${folder}")
  set(result ${result} PARENT_SCOPE)
  file(GLOB_RECURSE written RELATIVE ${drive_c}/ovx ${drive_c}/ovx/*)
  list(REMOVE_ITEM written ${archive})
  list(SORT written)
  set(written "${written}" PARENT_SCOPE)
endfunction()

extract(plain.7z out)
if(NOT result STREQUAL "-1" OR NOT written STREQUAL "out/readme.txt;out/sub/data.txt")
  problem("ExtractSetupFiles of a plain archive: result ${result}, wrote '${written}'")
else()
  file(READ ${drive_c}/ovx/out/sub/data.txt text)
  if(NOT text STREQUAL "A file in a folder.\n")
    problem("ExtractSetupFiles of a plain archive: sub\\data.txt holds '${text}'")
  endif()
endif()
extract(encrypted.7z out)
if(NOT result STREQUAL "0" OR NOT written STREQUAL "")
  problem("ExtractSetupFiles of an encrypted archive without its password: result ${result}, wrote '${written}'")
endif()
extract(hostile.7z deep/out)
if(NOT result STREQUAL "0" OR NOT written STREQUAL "")
  problem("ExtractSetupFiles of an archive holding ../evil.txt: result ${result}, wrote '${written}'")
endif()
file(REMOVE_RECURSE ${drive_c}/ovx)

# --- RegisterKLSP into a folder named in its short form, as Wine makes it.
set(long_dir "C:\\Program Files\\Orvalis Home Test")
file(REMOVE_RECURSE "${drive_c}/Program Files/Orvalis Home Test")
file(MAKE_DIRECTORY "${drive_c}/Program Files/Orvalis Home Test")
# Wine makes short names of its own form ("PROG~FBU"); winepath -s gives
# the one GetShortPathName answers.
set(saved_program ${PROGRAM})
set(PROGRAM winepath)
run_wine_program(short -s "${long_dir}")
set(PROGRAM ${saved_program})
string(STRIP "${short}" short)
if(NOT short MATCHES "^C:\\\\[^ ]+\\\\[^ ]+$" OR short MATCHES "Orvalis Home")
  problem("no short form of ${long_dir}: '${short}'")
else()
  host_call(RegisterKLSP "SHORTMAINDIR=${short}")
  if(NOT result STREQUAL "-1")
    problem("RegisterKLSP into ${short} answered ${result}")
  endif()
  string(REPLACE "\\" "\\\\" d "${short}\\")
  string(REPLACE "." "\\." d "${d}")
  # Built as one text: a list element ending in a backslash would swallow
  # the separator after it.
  set(pattern "RegisterKLSP\n------------\nExtracting LSP zip to ${d}rl\\.7z\n")
  string(APPEND pattern "Unzipping LSP files to ${d}\n")
  string(APPEND pattern "Executing ${d}RegisterLSP\\.exe -b -d ${d}OVLSPProxy\\.dll\n")
  if(IS64)
    string(APPEND pattern "Executing ${d}RegisterLSP64\\.exe -b -d ${d}OVLSPProxy64\\.dll\n")
  endif()
  string(APPEND pattern "Deleting temp files\n${d}RegisterLSP\\.exe\n${d}RegisterLSP64\\.exe\n")
  string(APPEND pattern "${d}rl\\.7z")
  if(NOT debug MATCHES "${pattern}\n")
    problem("RegisterKLSP: the debug lines are not, in order:\n${pattern}\n--- they are:\n${debug}")
  endif()
  if(NOT IS64 AND debug MATCHES "RegisterLSP64\\.exe -b")
    problem("RegisterKLSP ran RegisterLSP64.exe on a system it sees as 32-bit")
  endif()
  file(GLOB left RELATIVE "${drive_c}/Program Files/Orvalis Home Test"
       "${drive_c}/Program Files/Orvalis Home Test/*")
  list(SORT left)
  if(NOT left STREQUAL "OVLSPProxy.dll;OVLSPProxy64.dll")
    problem("after RegisterKLSP the folder holds '${left}', not the two provider DLLs alone")
  endif()
endif()
file(REMOVE_RECURSE "${drive_c}/Program Files/Orvalis Home Test" ${DIR})

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "The LSP exports under Wine:\n  ${text}")
endif()
