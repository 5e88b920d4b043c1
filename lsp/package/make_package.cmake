# Packs NAMES from STAGE into ARCHIVE with SEVEN_ZIP (7-Zip's command line),
# header encrypted, the password read by 7-Zip from PASSWORD_FILE on its
# standard input (it asks for one when -p has no value). The archive is
# made under a temporary name and put in place whole.
foreach(_var SEVEN_ZIP PASSWORD_FILE ARCHIVE STAGE NAMES)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "make_package.cmake needs -D${_var}")
  endif()
endforeach()
set(_partial ${ARCHIVE}.partial)
file(REMOVE ${_partial})
execute_process(
  COMMAND ${SEVEN_ZIP} a -t7z -p -mhe=on -mx=9 -bd -y ${_partial} -- ${NAMES}
  WORKING_DIRECTORY ${STAGE}
  INPUT_FILE ${PASSWORD_FILE}
  RESULT_VARIABLE _result
  OUTPUT_VARIABLE _output
  ERROR_VARIABLE _output)
if(NOT _result EQUAL 0)
  file(REMOVE ${_partial})
  message(FATAL_ERROR "7-Zip could not make ${ARCHIVE} (${_result}):\n${_output}")
endif()
file(RENAME ${_partial} ${ARCHIVE})
