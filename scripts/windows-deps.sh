#!/usr/bin/env bash
# Builds the libraries the Windows builds use from Debian's own source
# packages (apt-get source), with the MinGW-w64 cross toolchains, into a cache
# outside the source tree:
#
#   ${OVSETUP_WINDEPS:-/var/cache/ovsetup-windeps}/<key>/{include,lib,share}
#
# and 7-Zip's extraction library for the Windows tests, <key>/bin/7za-ov.dll.
#
# The toolchain files (cmake/toolchain-mingw-*.cmake) search that folder, so
# find_package() finds what is built here. The key is the toolchain file's
# OVSETUP_WINDEPS_KEY: it names the thread model too when that is not the
# usual posix one (i686-win32), as archives of one model do not link with the
# other's run time. Each package is built once per key; later runs see its
# stamp and skip it.
#
# Usage: windows-deps.sh [ARCH ...]        ARCH: i686, x86_64 (default: both)
# OVSETUP_WINDEPS_SKIP_7ZIP="i686" leaves out the 7-Zip library of the
# architectures named.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${OVSETUP_WINDEPS:-/var/cache/ovsetup-windeps}
# CMake's own variable for its builds' jobs sets them here too.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# One line per Debian source package: its name, then the CMake options of its
# build. Everything is built static (nothing to ship beside the DLL) and
# without programs or tests. A header-only library is configured and
# installed the same way, for its headers and CMake package. A library whose
# headers mark its functions dllexport unless told it is static must be
# told so for its own build too (LIBXML_STATIC), or the DLL would export
# them all; the check after each build refuses such an archive.
deps=(
  "pcre2          -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_LIBZ=OFF -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBEDIT=OFF -DPCRE2_SUPPORT_LIBREADLINE=OFF"
  "nlohmann-json3 -DJSON_BuildTests=OFF -DJSON_Install=ON"
  "libxml2        -DBUILD_SHARED_LIBS=OFF -DCMAKE_C_FLAGS=-DLIBXML_STATIC -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_TESTS=OFF -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF"
)

# What a package needs on top with the win32 thread model (the i686 product):
# the sysroot's pthread.h is winpthreads', which that model leaves out, and
# libxml2 would take it over its native Win32 threads.
declare -A win32_threads_options=(
  [libxml2]="-DHAVE_PTHREAD_H=OFF"
)

if [ $# -gt 0 ]; then archs=("$@"); else archs=(i686 x86_64); fi
for arch in "${archs[@]}"; do
  case "$arch" in
    i686|x86_64) ;;
    *) echo "windows-deps: unknown architecture '$arch' (i686 or x86_64)" >&2; exit 2 ;;
  esac
done

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)

log() { echo "windows-deps: $*"; }

# Wine's NTLM package is Samba's ntlm_auth (Debian's winbind): without it
# the Wine test of the security interface only sees the package missing.
# About 40 s to install; a failure leaves that test to say what it lacks.
# Not installed when no architecture asked for has Wine tests here (each
# one's 7-Zip library left out), as for a build of the DLL alone.
wine_tests=
for arch in "${archs[@]}"; do
  [[ " ${OVSETUP_WINDEPS_SKIP_7ZIP:-} " == *" $arch "* ]] || wine_tests=1
done
if [ -n "$wine_tests" ] && ! command -v ntlm_auth >/dev/null 2>&1; then
  log "installing winbind for Wine's NTLM package (ntlm_auth)"
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends \
    winbind >/dev/null 2>&1 || log "winbind could not be installed; Wine has no NTLM package"
fi

mkdir -p "$cache"
# One run at a time: a second one waits, then finds the stamps.
exec 9>"$cache/.lock"
flock 9

# apt-get source needs deb-src entries. When the machine has none, add the
# source twins of its Debian entries in a file of our own, then refresh.
sources_ready=
ensure_deb_src() {
  [ -n "$sources_ready" ] && return 0
  if ! apt-get source --print-uris "$1" >/dev/null 2>&1; then
    local list=/etc/apt/sources.list.d/ovsetup-deb-src.sources
    if [ ! -e "$list" ]; then
      local main=/etc/apt/sources.list.d/debian.sources
      if [ -r "$main" ]; then
        log "adding deb-src entries ($list)"
        sed -e 's/^Types:.*/Types: deb-src/' "$main" | "${as_root[@]}" tee "$list" >/dev/null
      elif [ -r /etc/apt/sources.list ]; then
        list=/etc/apt/sources.list.d/ovsetup-deb-src.list
        log "adding deb-src entries ($list)"
        sed -n -e 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list |
          "${as_root[@]}" tee "$list" >/dev/null
      else
        echo "windows-deps: no Debian apt sources found to add deb-src entries to" >&2
        exit 1
      fi
    fi
    "${as_root[@]}" apt-get update -qq
  fi
  sources_ready=1
}

# Unpacks Debian's source of a package once (its patches applied) and sets
# `tree` to the folder. The candidate version comes first; when a mirror
# lacks it (a security update whose source is not mirrored), the other
# versions apt knows are tried, newest first.
apt_quiet=(-qq -o APT::Sandbox::User=root)
source_tree() {
  local pkg=$1 dir="$cache/src/$1"
  tree=$(find "$dir" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -n1 || true)
  [ -n "$tree" ] && return 0
  ensure_deb_src "$pkg"
  rm -rf "$dir" && mkdir -p "$dir"
  log "fetching the Debian source of $pkg"
  local fetched= version
  if (cd "$dir" && apt-get source "${apt_quiet[@]}" "$pkg" >/dev/null 2>"$dir.err"); then
    fetched=1
  else
    for version in $(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -u -V -r); do
      rm -rf "${dir:?}"/*
      if (cd "$dir" && apt-get source "${apt_quiet[@]}" "$pkg=$version" >/dev/null 2>>"$dir.err"); then
        log "took $pkg $version (the candidate's source could not be fetched)"
        fetched=1
        break
      fi
    done
  fi
  if [ -z "$fetched" ]; then
    echo "windows-deps: apt-get source $pkg failed:" >&2
    cat "$dir.err" >&2
    exit 1
  fi
  rm -f "$dir.err"
  tree=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1)
  [ -n "$tree" ] || { echo "windows-deps: apt-get source $pkg unpacked nothing" >&2; exit 1; }
}

# 7-Zip's library for the Windows tests, installed as bin/7za-ov.dll, the
# name the library loads it by. It is the bundle that only extracts 7z
# archives (AES included), Format7zExtract, about 90 objects where the full
# 7z.dll has several hundred. 7-Zip ships only an nmake makefile for that
# bundle, so its object list (with those of the AES, CRC and SHA-256
# fragments it includes, whose optimised parts are C for GCC without an
# assembler) is put into a GCC makefile over 7-Zip's own 7zip_gcc.mak, in
# the build folder; the source tree is left as unpacked. The stamp holds the
# recipe and the source's version.
sevenzip_recipe="7zip Format7zExtract -DZ7_EXTRACT_ONLY -s"
# What the DLL may import: the system's own DLLs.
sevenzip_imports='^(KERNEL32|USER32|ADVAPI32|OLEAUT32|OLE32|msvcrt)\.dll$'
build_7zip() {
  local arch=$1 threads=$2 prefix=$3 key=$4
  local stamp="$prefix/.built/7zip" started
  source_tree 7zip
  local line="$sevenzip_recipe $(basename "$tree")"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$line" ] && [ -f "$prefix/bin/7za-ov.dll" ]; then
    log "7zip ($key) already built"
    return 0
  fi
  local bundle="$tree/CPP/7zip/Bundles/Format7zExtract"
  local build="$cache/build/$key/7zip"
  local -a objs
  log "building 7za-ov.dll ($key) from $(basename "$tree")"
  started=$(date +%s)
  rm -rf "$build" && mkdir -p "$build/o"
  mapfile -t objs < <(cat "$bundle/makefile" "$tree"/CPP/7zip/{Aes,Crc,Sha256}.mak |
    sed -n 's/^[[:space:]]*\$O\\\([A-Za-z0-9_]*\)\.obj.*/\1/p' | sort -u)
  [ ${#objs[@]} -gt 50 ] || { echo "windows-deps: no object list in $bundle/makefile" >&2; exit 1; }
  {
    printf 'PROG = 7za-ov\nDEF_FILE = ../../Archive/Archive2.def\nIS_MINGW = 1\n'
    printf 'LOCAL_FLAGS = -DZ7_EXTRACT_ONLY\nOBJS = \\\n'
    printf '  $O/%s.o \\\n' "${objs[@]}"
    printf '\ninclude ../../7zip_gcc.mak\n'
  } >"$build/makefile.gcc"
  # The exports are named without their stdcall decoration (Archive2.def),
  # which ld resolves by itself: --enable-stdcall-fixup says it is meant.
  make -C "$bundle" -f "$build/makefile.gcc" -j"$jobs" O="$build/o" \
    CC="$arch-w64-mingw32-gcc-$threads" CXX="$arch-w64-mingw32-g++-$threads" \
    MY_MKDIR="mkdir -p" RM="rm -f" LFLAGS_STRIP="-s -Wl,--enable-stdcall-fixup" \
    >"$build.log" 2>&1 || {
      echo "windows-deps: building 7zip ($key) failed; the last lines of $build.log:" >&2
      tail -n 30 "$build.log" >&2
      exit 1
    }
  local dll="$build/o/7za-ov.dll" dump
  dump=$("$arch-w64-mingw32-objdump" -p "$dll")
  if ! sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | grep -qw CreateObject; then
    echo "windows-deps: $dll does not export CreateObject" >&2
    exit 1
  fi
  local imported
  imported=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | grep -Eiv "$sevenzip_imports" || true)
  if [ -n "$imported" ]; then
    echo "windows-deps: $dll imports from other than system DLLs: $imported" >&2
    exit 1
  fi
  mkdir -p "$prefix/bin"
  cp "$dll" "$prefix/bin/7za-ov.dll"
  rm -rf "$build" "$build.log"
  printf '%s\n' "$line" >"$stamp"
  log "7za-ov.dll ($key) built in $(( $(date +%s) - started )) s"
}

for arch in "${archs[@]}"; do
  toolchain="$root/cmake/toolchain-mingw-$arch.cmake"
  key=$(sed -n 's/^set(OVSETUP_WINDEPS_KEY \([A-Za-z0-9_-]*\))$/\1/p' "$toolchain")
  [ -n "$key" ] || { echo "windows-deps: no OVSETUP_WINDEPS_KEY in $toolchain" >&2; exit 1; }
  threads=$(sed -n 's/^set(OVSETUP_MINGW_THREADS \([a-z0-9]*\))$/\1/p' "$toolchain")
  prefix="$cache/$key"
  mkdir -p "$prefix/.built"
  for line in "${deps[@]}"; do
    read -r pkg options <<<"$line"
    if [ "$threads" = win32 ] && [ -n "${win32_threads_options[$pkg]:-}" ]; then
      options+=" ${win32_threads_options[$pkg]}"
      line+=" ${win32_threads_options[$pkg]}"
    fi
    stamp="$prefix/.built/$pkg"
    # The stamp holds the recipe it was built with: a changed line rebuilds.
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$line" ]; then
      log "$pkg ($key) already built"
      continue
    fi
    source_tree "$pkg"
    build="$cache/build/$key/$pkg"
    log "building $pkg ($key) from $(basename "$tree")"
    rm -rf "$build" && mkdir -p "$(dirname "$build")"
    # shellcheck disable=SC2086  # the options are separate words
    cmake -S "$tree" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" $options >"$build.log" 2>&1 &&
      cmake --build "$build" -j"$jobs" >>"$build.log" 2>&1 &&
      cmake --install "$build" >>"$build.log" 2>&1 || {
        echo "windows-deps: building $pkg ($key) failed; the last lines of $build.log:" >&2
        tail -n 30 "$build.log" >&2
        exit 1
      }
    # Archives whose objects carry export directives (.drectve -export:)
    # would add their functions to the export table of any DLL they are
    # linked into.
    for archive in "$prefix"/lib/*.a; do
      [ -e "$archive" ] || continue
      directives=$("$arch-w64-mingw32-objdump" -s -j .drectve "$archive" 2>/dev/null || true)
      if [[ "$directives" == *-export* ]]; then
        echo "windows-deps: $archive exports its functions; build $pkg with its static define" >&2
        exit 1
      fi
    done
    rm -rf "$build" "$build.log"
    # Manuals are of no use to a cross build.
    rm -rf "$prefix/man" "$prefix/share/man" "$prefix/share/doc"
    printf '%s\n' "$line" >"$stamp"
  done
  # Only the Wine tests load it: where the build's programs cannot run (the
  # 32-bit ones on a machine without 32-bit support) it is not needed.
  if [[ " ${OVSETUP_WINDEPS_SKIP_7ZIP:-} " == *" $arch "* ]]; then
    log "7za-ov.dll ($key) not built: no Wine test of this architecture runs here"
  else
    build_7zip "$arch" "$threads" "$prefix" "$key"
  fi
done
