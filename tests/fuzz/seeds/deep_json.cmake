# Machine files nested deeply, written at build time (the deep ones are too
# large to keep in the tree): arrays 100,000 deep and objects 40,000 deep
# (each file within the target's 250,000-byte inputs), at the top and inside
# members the machine keeps or reads; and arrays just below, at and above
# the 64 levels the machine reader allows, where a saved file that nested one
# level deeper than the file it came from would no longer load.
# Run with -DOUTPUT_DIR=folder.
set(version "\"version\":{\"platform_id\":2,\"major\":10,\"minor\":0}")

function(nested_arrays depth out)
  string(REPEAT "[" ${depth} open)
  string(REPEAT "]" ${depth} close)
  set(${out} "${open}${close}" PARENT_SCOPE)
endfunction()

function(nested_objects depth out)
  string(REPEAT "{\"a\":" ${depth} open)
  string(REPEAT "}" ${depth} close)
  set(${out} "${open}1${close}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${OUTPUT_DIR})
nested_arrays(100000 arrays)
nested_objects(40000 objects)
file(WRITE ${OUTPUT_DIR}/arrays-top "${arrays}")
file(WRITE ${OUTPUT_DIR}/arrays-kept-member "{${version},\"notes\":${arrays}}")
file(WRITE ${OUTPUT_DIR}/objects-kept-member "{${version},\"notes\":${objects}}")
file(WRITE ${OUTPUT_DIR}/arrays-in-registry
     "{${version},\"registry\":{\"HKEY_LOCAL_MACHINE\\\\Software\":{\"v\":${arrays}}}}")
file(WRITE ${OUTPUT_DIR}/objects-in-version "{\"version\":${objects}}")

# The document is one level, "notes" holds the rest.
foreach(depth RANGE 61 65)
  nested_arrays(${depth} arrays)
  file(WRITE ${OUTPUT_DIR}/arrays-${depth}-below-top "{${version},\"notes\":${arrays}}")
  nested_objects(${depth} objects)
  file(WRITE ${OUTPUT_DIR}/objects-${depth}-below-top "{${version},\"notes\":${objects}}")
endforeach()
