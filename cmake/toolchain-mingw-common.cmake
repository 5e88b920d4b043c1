# Shared by the MinGW-w64 toolchain files: the -posix compilers (C++ threads
# through winpthreads), the cross root, and the Windows dependencies built
# from Debian's sources by scripts/windows-deps.sh.
#
# Expects OVSETUP_MINGW_TRIPLE and OVSETUP_MINGW_ARCH to be set.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${OVSETUP_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OVSETUP_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OVSETUP_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${OVSETUP_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${OVSETUP_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# The toolchain file is read again for every try_compile, where only the
# environment carries over, so the dependency folder comes from there.
if(DEFINED ENV{OVSETUP_WINDEPS} AND NOT "$ENV{OVSETUP_WINDEPS}" STREQUAL "")
  set(OVSETUP_WINDEPS_ROOT "$ENV{OVSETUP_WINDEPS}")
else()
  set(OVSETUP_WINDEPS_ROOT /var/cache/ovsetup-windeps)
endif()
set(OVSETUP_WINDEPS_PREFIX ${OVSETUP_WINDEPS_ROOT}/${OVSETUP_MINGW_ARCH})

set(CMAKE_FIND_ROOT_PATH /usr/${OVSETUP_MINGW_TRIPLE} ${OVSETUP_WINDEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The dependencies' own CMake packages know how they were built (static, so
# LIBXML_STATIC, PCRE2_STATIC...); CMake's Find modules would guess a DLL.
set(CMAKE_FIND_PACKAGE_PREFER_CONFIG TRUE)
