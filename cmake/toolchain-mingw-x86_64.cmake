# 64-bit Windows: the build that runs here, under Wine (wine64).
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake -DOVSETUP_TEST_BUILD=ON
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(OVSETUP_MINGW_TRIPLE x86_64-w64-mingw32)
set(OVSETUP_MINGW_THREADS posix)
set(OVSETUP_WINDEPS_KEY x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)

# Test programs built for Windows run through Wine.
find_program(OVSETUP_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT OVSETUP_WINE64)
  find_program(OVSETUP_WINE64 NAMES wine64)
endif()
if(OVSETUP_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OVSETUP_WINE64})
endif()
