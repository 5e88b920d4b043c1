# Install data documents nested deeply, written at build time: elements
# 3,000 and 20,000 deep at the top, inside installparams and inside
# installlog, past the depth an XML reader may hold to (each file within the
# target's 200,000-byte inputs). Run with -DOUTPUT_DIR=folder.
function(nested depth out)
  string(REPEAT "<a>" ${depth} open)
  string(REPEAT "</a>" ${depth} close)
  set(${out} "${open}x${close}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${OUTPUT_DIR})
foreach(depth 3000 20000)
  nested(${depth} elements)
  file(WRITE ${OUTPUT_DIR}/elements-${depth}-top "${elements}")
  file(WRITE ${OUTPUT_DIR}/elements-${depth}-in-params
       "<uninstalldata><installparams><APPTITLE>${elements}</APPTITLE></installparams><installlog/></uninstalldata>")
  file(WRITE ${OUTPUT_DIR}/elements-${depth}-in-log
       "<uninstalldata><installparams/><installlog>${elements}</installlog></uninstalldata>")
endforeach()
