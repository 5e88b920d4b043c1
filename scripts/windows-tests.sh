#!/usr/bin/env bash
# The Windows builds and their tests:
#   build-win32/  i686, the product: the PE32 ovsetup.dll the installer loads.
#                 Built and inspected only - no 32-bit code runs here.
#   build-win64/  x86_64: ovsetup.dll and ovsetup-host.exe, run under Wine.
# Then the export table of both DLLs (label pe) and the Wine tests (label
# wine), each run on a Wine prefix of its own made by the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
started=$(date +%s)

# The libraries the Windows builds use, built once from Debian's sources.
"$root/scripts/windows-deps.sh"

# Release at -O2: GCC 12 at -O3 gives a false -Wrestrict warning on string
# concatenation (GCC bug 105329), and the build is to stay warning-free.
configure() {
  local dir=$1 arch=$2
  shift 2
  cmake -S "$root" -B "$root/$dir" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DOVSETUP_BUILD_TESTS=ON -DOVSETUP_BUILD_BENCH=OFF "$@" >/dev/null
}
configure build-win32 i686 -DOVSETUP_BUILD_HOST=OFF
configure build-win64 x86_64 -DOVSETUP_BUILD_HOST=ON
cmake --build "$root/build-win32" -j"$(nproc)"
cmake --build "$root/build-win64" -j"$(nproc)"

echo "windows-tests: built in $(( $(date +%s) - started )) s"

# The simulated profile writer and code-page tables beside Windows' own
# (WritePrivateProfileStringA, GetStringTypeA...) under Wine.
"$root/scripts/wine-profile-probe.sh" | tail -n 2

ctest --test-dir "$root/build-win32" --output-on-failure
# The Wine tests share one prefix and run one at a time; -j lets the
# export-table test run beside them. This summary closes the run.
ctest --test-dir "$root/build-win64" --output-on-failure -j"$(nproc)"
