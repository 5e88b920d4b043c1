# 32-bit Windows (the product: the installer loads a PE32 i386 DLL).
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake -DOVSETUP_TEST_BUILD=ON
# (scripts/build-dll.sh builds the release DLL alone).
# Nothing built with it runs on this machine: no 32-bit code can run here.
#
# The DLL must load on Windows 2000 and XP. The -posix compilers link
# winpthreads, which imports GetTickCount64 (Vista), so this build uses the
# win32 thread model: no std::thread or std::mutex, which the DLL has no use
# for. The Windows headers are held to Windows 2000 so that nothing newer is
# called by accident; tests/wine/import_table.cmake checks what is imported.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(OVSETUP_MINGW_TRIPLE i686-w64-mingw32)
set(OVSETUP_MINGW_THREADS win32)
set(OVSETUP_WINDEPS_KEY i686-win32)
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0500 -DWINVER=0x0500")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0500 -DWINVER=0x0500")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
