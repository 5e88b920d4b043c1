#!/usr/bin/env bash
# Installs the Debian packages a build needs. Usage: install-deps.sh [base|all]
#   base: the native build and the example run
#   all:  also the tests, the benchmarks, the fuzz targets (clang, its libFuzzer
#         and sanitizer runtimes, llvm-symbolizer for their reports), the
#         Windows cross toolchains and Wine
set -euo pipefail
set_name=${1:-all}

# p7zip-full: the LSP package is packed at build time with its 7z command,
# and the simulated machine loads its 7z.so as the 7-Zip library.
# osslsigncode and the 32-bit MinGW C compiler: the stand-in compatibility
# module is built for Windows and signed, so that the simulated machine
# downloads and checks a real signed PE file.
# jq: the example run adds other products' providers to its machine.
# icoutils: wrestool lists the resources of the PE files the tests and the
# example run write, a reader of its own beside ours.
# xvfb: the Wine tests of the dialogs show real windows, on a virtual X
# display of their own.
# lld: the test command's builds link with it.
# gss-ntlmssp: the simulated machine's NTLM package is its GSSAPI mechanism,
# over MIT krb5's libgssapi.
base=(cmake make g++ pkg-config nlohmann-json3-dev libsimdjson-dev libcurl4-openssl-dev libpcre2-dev libssl-dev libxml2-dev
      libcpp-httplib-dev libsqlite3-dev openssl p7zip-full osslsigncode gcc-mingw-w64-i686-win32 icoutils
      jq gss-ntlmssp gss-ntlmssp-dev libkrb5-dev)
tests=(googletest libgtest-dev libgmock-dev libbenchmark-dev curl php-cli php-soap lld
       clang libclang-rt-14-dev llvm-14
       g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-posix
       mingw-w64-i686-dev mingw-w64-x86-64-dev binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
       wine64 xvfb dpkg-dev)

packages=("${base[@]}")
[ "$set_name" = all ] && packages+=("${tests[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
