#!/usr/bin/env bash
# The Windows builds and their tests:
#   build-win32/  i686, the product: the PE32 ovsetup.dll the installer loads,
#                 with a 32-bit ovsetup-host.exe. Run under Wine only where
#                 this machine runs 32-bit programs: there Debian's 32-bit
#                 Wine is installed and the DLL runs as it does on 64-bit
#                 Windows, a 32-bit process on a 64-bit prefix.
#   build-win64/  x86_64: ovsetup.dll and ovsetup-host.exe, run under Wine.
# Then the export table of both DLLs (label pe) and the Wine tests (label
# wine), each run on a Wine prefix of its own made by the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
started=$(date +%s)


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
# Whether the kernel runs 32-bit programs: a static i386 program that only
# exits 0. Kernels without IA-32 emulation refuse it ("Exec format error").
runs_32bit() {
  local dir
  dir=$(mktemp -d)
  printf '.globl _start\n_start:\n  movl $1, %%eax\n  xorl %%ebx, %%ebx\n  int $0x80\n' >"$dir/exit0.s"
  local ok=1
  if as --32 -o "$dir/exit0.o" "$dir/exit0.s" 2>/dev/null &&
     ld -m elf_i386 -o "$dir/exit0" "$dir/exit0.o" 2>/dev/null &&
     "$dir/exit0" 2>/dev/null; then
    ok=0
  fi
  rm -rf "$dir"
  return $ok
}

# Debian's 32-bit Wine beside the installed wine64, of the same version (the
# two share libwine's version). Its loader is /usr/lib/wine/wine.
install_wine32() {
  [ -x /usr/lib/wine/wine ] && return 0
  local version as_root=()
  version=$(dpkg-query -W -f='${Version}' wine64 2>/dev/null) || return 1
  [ "$(id -u)" -ne 0 ] && as_root=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" dpkg --add-architecture i386 &&
    "${as_root[@]}" apt-get update -qq &&
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends "wine32:i386=$version" &&
    [ -x /usr/lib/wine/wine ]
}

wine32=""
install_log="$root/build-win32/wine32-install.log"
if ! runs_32bit; then
  echo "windows-tests: this machine does not run 32-bit programs; the 32-bit Wine tests are skipped"
elif ! { mkdir -p "$root/build-win32" && install_wine32 >"$install_log" 2>&1; }; then
  echo "windows-tests: the 32-bit Wine (wine32:i386) could not be installed; the 32-bit Wine tests are skipped (see build-win32/wine32-install.log)"
else
  wine32=/usr/lib/wine/wine
  echo "windows-tests: the 32-bit build runs under $wine32 on a 64-bit prefix"
fi

# The libraries the Windows builds use, built once from Debian's sources;
# the 32-bit 7-Zip library only where its Wine tests run.
skip_7zip=""
[ -z "$wine32" ] && skip_7zip="i686"
OVSETUP_WINDEPS_SKIP_7ZIP="$skip_7zip" "$root/scripts/windows-deps.sh"

configure build-win32 i686 -DOVSETUP_BUILD_HOST=ON -DOVSETUP_WINE32="$wine32"
# The Wine HTTP tests talk to the substitute web service, a native program:
# the one the test command's native build made, with its certificates.
service="$root/build-tests/bin/ovsetup-service"
service_certs="$root/build-tests/test-certs"
if [ ! -x "$service" ] || [ ! -f "$service_certs/ca.pem" ]; then
  echo "windows-tests: no native ovsetup-service and certificates in build-tests/; the Wine HTTP tests are skipped"
  service="" service_certs=""
fi
# Its test host is "localhost" on a fixed port, a name Wine's resolver
# knows, where the service fixture serves the SOAP pages for the calls made
# with the registry's test switch on.
configure build-win64 x86_64 -DOVSETUP_BUILD_HOST=ON \
  -DOVSETUP_SERVICE_PROGRAM="$service" -DOVSETUP_SERVICE_CERTS="$service_certs" \
  -DOVSETUP_TEST_SERVICE_HOST=localhost:47443
cmake --build "$root/build-win32" -j"$(nproc)"
cmake --build "$root/build-win64" -j"$(nproc)"

echo "windows-tests: built in $(( $(date +%s) - started )) s"

# The simulated profile writer and code-page tables beside Windows' own
# (WritePrivateProfileStringA, GetStringTypeA...) under Wine.
"$root/scripts/wine-profile-probe.sh" | tail -n 2

# With the 32-bit Wine, the same -j as below.
ctest --test-dir "$root/build-win32" --output-on-failure -j"$(nproc)"
# The Wine tests share one prefix and run one at a time; -j lets the
# export-table test run beside them. This summary closes the run.
ctest --test-dir "$root/build-win64" --output-on-failure -j"$(nproc)"
