# 32-bit Windows (the product: the installer loads a PE32 i386 DLL).
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
# Nothing built with it runs on this machine: no 32-bit code can run here.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(OVSETUP_MINGW_TRIPLE i686-w64-mingw32)
set(OVSETUP_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
