# Shared by the MinGW-w64 toolchain files: the compilers of one thread model,
# the cross root, and the Windows dependencies built from Debian's sources by
# scripts/windows-deps.sh.
#
# Expects OVSETUP_MINGW_TRIPLE, OVSETUP_MINGW_THREADS (posix: C++ threads
# through winpthreads; win32: no C++ threads, no winpthreads) and
# OVSETUP_WINDEPS_KEY (the dependency folder of this toolchain) to be set.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${OVSETUP_MINGW_TRIPLE}-gcc-${OVSETUP_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${OVSETUP_MINGW_TRIPLE}-g++-${OVSETUP_MINGW_THREADS})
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
# Archives of one thread model do not link with the other's run time, so each
# toolchain has its own folder.
set(OVSETUP_WINDEPS_PREFIX ${OVSETUP_WINDEPS_ROOT}/${OVSETUP_WINDEPS_KEY})

set(CMAKE_FIND_ROOT_PATH /usr/${OVSETUP_MINGW_TRIPLE} ${OVSETUP_WINDEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The dependencies' own CMake packages know how they were built (static, so
# LIBXML_STATIC, PCRE2_STATIC...); CMake's Find modules would guess a DLL.
set(CMAKE_FIND_PACKAGE_PREFER_CONFIG TRUE)
