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
    -DOVSETUP_BUILD_TESTS=ON -DOVSETUP_BUILD_BENCH=OFF -DOVSETUP_TEST_BUILD=ON "$@" >/dev/null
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
# two share libwine's version). Its loader is /usr/lib/wine/wine. With
# "emulated", also Debian's qemu-user-static, which runs it on a kernel
# without 32-bit support.
install_wine32() {
  local version as_root=() packages=()
  [ "$(id -u)" -ne 0 ] && as_root=(sudo)
  [ -x /usr/lib/wine/wine ] || {
    version=$(dpkg-query -W -f='${Version}' wine64 2>/dev/null) || return 1
    packages+=("wine32:i386=$version")
  }
  [ "${1:-}" = emulated ] && [ ! -x /usr/bin/qemu-i386-static ] && packages+=(qemu-user-static)
  [ ${#packages[@]} -eq 0 ] && return 0
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${as_root[@]}" dpkg --add-architecture i386 && "${as_root[@]}" apt-get update -qq || return 1
  fi
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${packages[@]}" &&
    [ -x /usr/lib/wine/wine ]
}

# The kernel's binfmt_misc table, where an entry of this run's own has
# qemu-user run i386 programs while the 32-bit suite runs. It is removed
# when the script ends, however it ends, and the table unmounted if this
# script mounted it: the machine is left as it was found.
binfmt=/proc/sys/fs/binfmt_misc
binfmt_entry=ovsetup-tests-i386
binfmt_mounted=""
# The i386 ELF executable's header: class 32-bit, little-endian, machine 3;
# the mask lets any OS ABI and ET_EXEC or ET_DYN through.
i386_magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
# Whether i386 programs already run through an emulator's binfmt_misc entry
# (one of the machine's own, or a run's own left behind).
binfmt_emulates_i386() {
  local entry
  for entry in "$binfmt"/*; do
    [ -f "$entry" ] || continue
    case "${entry##*/}" in register|status) continue ;; esac
    grep -qx enabled "$entry" 2>/dev/null &&
      grep -qx 'magic 7f454c4601010100000000000000000002000300' "$entry" 2>/dev/null && return 0
  done
  return 1
}
binfmt_remove() {
  if [ -e "$binfmt/$binfmt_entry" ]; then
    echo -1 >"$binfmt/$binfmt_entry" 2>/dev/null || true
  fi
  if [ -n "$binfmt_mounted" ]; then
    umount "$binfmt" 2>/dev/null || true
    binfmt_mounted=""
  fi
}
# Registers the entry (F: the emulator is opened now, so it runs in any
# mount namespace); fails with the reason in binfmt_why.
binfmt_add() {
  binfmt_why=""
  if [ "$(id -u)" -ne 0 ]; then
    binfmt_why="registering an emulator for i386 programs needs root"
    return 1
  fi
  if [ ! -e "$binfmt/register" ]; then
    if ! mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null; then
      binfmt_why="binfmt_misc cannot be mounted here"
      return 1
    fi
    binfmt_mounted=1
  fi
  [ -e "$binfmt/$binfmt_entry" ] && echo -1 >"$binfmt/$binfmt_entry"
  if ! printf ':%s:M::%s:%s:/usr/bin/qemu-i386-static:F' "$binfmt_entry" "$i386_magic" \
       "$i386_mask" >"$binfmt/register" 2>/dev/null; then
    binfmt_why="the kernel refused the binfmt_misc entry"
    binfmt_remove
    return 1
  fi
}
trap binfmt_remove EXIT

# How the 32-bit build's programs run here: natively (the whole Wine suite,
# as on a kernel with IA-32 emulation), emulated (qemu-user: the compact
# wine32 suite), or not at all.
wine32=""
wine32_mode=none
install_log="$root/build-win32/wine32-install.log"
mkdir -p "$root/build-win32"
if runs_32bit && ! { [ -d "$binfmt" ] && binfmt_emulates_i386; }; then
  if install_wine32 >"$install_log" 2>&1; then
    wine32_mode=native
  else
    echo "windows-tests: the 32-bit Wine (wine32:i386) could not be installed; the 32-bit Wine tests are skipped (see build-win32/wine32-install.log)"
  fi
elif ! install_wine32 emulated >"$install_log" 2>&1; then
  echo "windows-tests: this machine does not run 32-bit programs, and the 32-bit Wine with qemu-user-static could not be installed; the 32-bit Wine tests are skipped (see build-win32/wine32-install.log)"
elif ! binfmt_add; then
  echo "windows-tests: this machine does not run 32-bit programs and $binfmt_why; the 32-bit Wine tests are skipped"
elif ! runs_32bit; then
  binfmt_remove
  echo "windows-tests: this machine does not run 32-bit programs, not even through qemu-user; the 32-bit Wine tests are skipped"
else
  wine32_mode=emulated
fi
if [ "$wine32_mode" = native ]; then
  echo "windows-tests: the 32-bit build runs under /usr/lib/wine/wine on a 64-bit prefix"
elif [ "$wine32_mode" = emulated ]; then
  # Off again until the 32-bit suite: the 64-bit suite's prefix would
  # otherwise run Wine's 32-bit set-up under emulation too.
  binfmt_remove
  echo "windows-tests: this machine does not run 32-bit programs; the 32-bit build runs the compact wine32 suite under /usr/lib/wine/wine through qemu-user (qemu-i386-static), on a 64-bit prefix"
fi
[ "$wine32_mode" != none ] && wine32=/usr/lib/wine/wine

# The libraries the Windows builds use, built once from Debian's sources;
# the 32-bit 7-Zip library only where its Wine tests run.
skip_7zip=""
[ -z "$wine32" ] && skip_7zip="i686"
OVSETUP_WINDEPS_SKIP_7ZIP="$skip_7zip" "$root/scripts/windows-deps.sh"

# The Wine HTTP tests talk to the substitute web service, a native program:
# the one the test command's native build made, with its certificates.
service="$root/build-tests/bin/ovsetup-service"
service_certs="$root/build-tests/test-certs"
if [ ! -x "$service" ] || [ ! -f "$service_certs/ca.pem" ]; then
  echo "windows-tests: no native ovsetup-service and certificates in build-tests/; the Wine HTTP tests are skipped"
  service="" service_certs=""
fi
win32_options=(-DOVSETUP_BUILD_HOST=ON -DOVSETUP_WINE32="$wine32")
if [ "$wine32_mode" = emulated ]; then
  # Its service tests on a test host port of their own.
  win32_options+=(-DOVSETUP_WINE32_EMULATED=ON -DOVSETUP_SERVICE_PROGRAM="$service"
                  -DOVSETUP_SERVICE_CERTS="$service_certs" -DOVSETUP_TEST_SERVICE_HOST=localhost:47444)
else
  win32_options+=(-DOVSETUP_WINE32_EMULATED=OFF)
fi
configure build-win32 i686 "${win32_options[@]}"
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

# With the 32-bit Wine, the same -j as below; under emulation its tables
# first, its compact suite after the 64-bit one.
if [ "$wine32_mode" = emulated ]; then
  ctest --test-dir "$root/build-win32" --output-on-failure -j"$(nproc)" -L pe
else
  ctest --test-dir "$root/build-win32" --output-on-failure -j"$(nproc)"
fi
# The Wine tests share one prefix and run one at a time; -j lets the
# export-table test run beside them.
ctest --test-dir "$root/build-win64" --output-on-failure -j"$(nproc)"

# The 32-bit DLL, the product, under the 32-bit Wine through qemu-user: the
# entry is back for this suite alone. Each test's time is in ctest's lines;
# the last lines say which ran emulated.
if [ "$wine32_mode" = emulated ]; then
  if ! binfmt_add; then
    echo "windows-tests: $binfmt_why; the wine32 suite did not run" >&2
    exit 1
  fi
  wine32_started=$(date +%s)
  wine32_log="$root/build-win32/wine32-suite.log"
  ctest --test-dir "$root/build-win32" --output-on-failure -L wine32 | tee "$wine32_log"
  binfmt_remove
  echo "windows-tests: these ran emulated, the 32-bit Wine through qemu-user, in $(( $(date +%s) - wine32_started )) s:"
  sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \(wine[^ ]*\) [ .*]*\(Passed\|[A-Za-z*]*\) *\([0-9.]* sec\)$/  \1: \2, \3/p' "$wine32_log"
fi
