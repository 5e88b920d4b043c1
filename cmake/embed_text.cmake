# Turns a text file into a C++ source defining `const char* const kDefaultMachineJson`.
file(READ ${INPUT} content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," content "${content}")
file(WRITE ${OUTPUT}
  "// Generated from machines/default.json; do not edit.\n"
  "namespace ovsetup { extern const char kDefaultMachineJson[];\n"
  "const char kDefaultMachineJson[] = {${content} '\\0'}; }\n")
