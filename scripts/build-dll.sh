#!/usr/bin/env bash
# Builds the product alone: the 32-bit ovsetup.dll the installer loads, a
# Release build with the i686 MinGW-w64 cross compiler (win32 thread model),
# and nothing else (no tests, no ovsetup-host, no 64-bit build, no Wine).
# Installs first what that needs: the cross toolchain, CMake, 7-Zip,
# osslsigncode and OpenSSL (the LSP package and the stand-in modules are
# made during the build), and the Windows libraries the DLL links
# (scripts/windows-deps.sh, built once into a cache).
#
# A release build refuses to configure until every product setting is given
# its product value (cmake/release_guard.cmake names the ones missing);
# --test-build builds with the test values instead, a DLL not to be shipped.
# docs/release-build.md lists the settings.
#
# Usage: scripts/build-dll.sh [--test-build] [--build-dir DIR] [-DNAME=VALUE ...]
#   --test-build      -DOVSETUP_TEST_BUILD=ON: the test hosts, signer and
#                     package password
#   --build-dir DIR   the build folder (default build-dll/ in the sources);
#                     its CMake cache keeps the values given before
#   -DNAME=VALUE      passed on to cmake (the product settings)
# CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default: all cores).
#
# The build's output goes to BUILD_DIR/build-dll.log. The last lines name
# the DLL, its size, SHA-256, version and number of exports.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
started=$SECONDS

usage() {
  sed -n 's/^# \{0,1\}//; /^Usage:/,/^CMAKE_BUILD_PARALLEL_LEVEL/p' "$0"
}

build=$root/build-dll
test_build=OFF
cmake_options=()
while [ $# -gt 0 ]; do
  case $1 in
    --test-build) test_build=ON ;;
    --build-dir)
      if [ $# -lt 2 ] || [ -z "$2" ]; then
        echo "build-dll: --build-dir needs a folder" >&2
        exit 2
      fi
      build=$2
      shift ;;
    --build-dir=?*) build=${1#--build-dir=} ;;
    -D?*=*) cmake_options+=("$1") ;;
    -h|--help) usage; exit 0 ;;
    *)
      echo "build-dll: unknown argument '$1'" >&2
      usage >&2
      exit 2 ;;
  esac
  shift
done

mkdir -p "$build"
build=$(cd "$build" && pwd)
log=$build/build-dll.log
: >"$log"
echo "build-dll: building in $build; the build's output goes to $log"

# Runs a phase with its output in the log; on a failure shows the log's end.
quietly() {
  local what=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    echo "build-dll: $what failed; the last lines of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

# The packages, as scripts/install-deps.sh names them: the i686 compilers of
# the win32 thread model and their binutils and headers; 7-Zip packs the LSP
# package; osslsigncode and OpenSSL sign the stand-in compatibility module
# and make the build's test certificates; icoutils' wrestool reads the
# version resource below; dpkg-dev unpacks the Debian sources the Windows
# libraries are built from.
packages=(cmake make gcc-mingw-w64-i686-win32 g++-mingw-w64-i686-win32 binutils-mingw-w64-i686
          mingw-w64-i686-dev p7zip-full osslsigncode openssl icoutils dpkg-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "build-dll: installing ${missing[*]} needs root or sudo" >&2; exit 1; }
    as_root=(sudo)
  fi
  echo "build-dll: installing ${missing[*]}"
  # Another apt on a shared machine holds the lock for a while: wait for it.
  apt=(apt-get -o DPkg::Lock::Timeout=600)
  quietly "apt-get update" "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive "${apt[@]}" update -qq
  quietly "installing the packages" "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

# The libraries the DLL links. The 7-Zip library is only for the Wine tests.
echo "build-dll: the Windows libraries (scripts/windows-deps.sh i686)"
quietly "scripts/windows-deps.sh i686" env OVSETUP_WINDEPS_SKIP_7ZIP=i686 "$root/scripts/windows-deps.sh" i686

# Release at -O2, as the Windows test builds: GCC 12 at -O3 gives a false
# -Wrestrict warning on string concatenation (GCC bug 105329).
echo "build-dll: configuring ($([ "$test_build" = ON ] && echo "a test build" || echo "a release build"))"
configure_log=$build/configure.log
if ! cmake -S "$root" -B "$build" \
       -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
       -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
       -DOVSETUP_BUILD_TESTS=OFF -DOVSETUP_BUILD_HOST=OFF -DOVSETUP_BUILD_BENCH=OFF \
       -DOVSETUP_TEST_BUILD="$test_build" "${cmake_options[@]}" >"$configure_log" 2>&1; then
  cat "$configure_log" >>"$log"
  rm -f "$configure_log"
  # CMake's own error messages, the release guard's among them.
  if grep -q '^CMake Error' "$log"; then
    sed -n '/^CMake Error/,$p' "$log" | grep -v '^See also ' >&2
  else
    tail -n 40 "$log" >&2
  fi
  echo "build-dll: configuring failed (the whole output is in $log)" >&2
  exit 1
fi
cat "$configure_log" >>"$log"
rm -f "$configure_log"

echo "build-dll: building ovsetup.dll"
quietly "the build" cmake --build "$build" --target ovsetup -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

dll=$build/bin/ovsetup.dll
[ -f "$dll" ] || { echo "build-dll: the build made no $dll" >&2; exit 1; }
dump=$(i686-w64-mingw32-objdump -p "$dll")
# The export names: the lines of the name pointer table, "[   n] Name".
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | grep -c '^[[:space:]]*\[ *[0-9]*\] ' || true)
# The version as the DLL's own version resource gives it: the FileVersion
# string, and the SpecialBuild string a test build carries.
strings16=$(wrestool -x --raw --type=16 "$dll" | iconv -f UTF-16LE -t UTF-8 2>/dev/null |
            tr -s '\000-\037' '\n' || true)
file_version=$(awk 'want { print; exit } /^FileVersion$/ { want = 1 }' <<<"$strings16")
special=$(awk 'want { print; exit } /^SpecialBuild$/ { want = 1 }' <<<"$strings16")
version=${file_version:-none}
if [ -n "$special" ]; then
  version+=" ($special)"
fi

echo "build-dll: done in $((SECONDS - started)) s"
echo "dll:     $dll"
echo "size:    $(stat -c %s "$dll") bytes"
echo "sha256:  $(sha256sum "$dll" | cut -d' ' -f1)"
echo "version: $version"
echo "exports: $exports"
