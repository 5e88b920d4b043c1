#!/usr/bin/env bash
# Configures and builds the fuzz targets with clang in BUILD_DIR (default
# build-fuzz): the libraries they link, sanitised, and nothing else.
# Usage: tests/fuzz/build.sh [BUILD_DIR [CMAKE_OPTION...]]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-fuzz}
if [ $# -gt 0 ]; then shift; fi
# The compiler is chosen when a build folder is first configured.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOVSETUP_BUILD_FUZZ=ON -DOVSETUP_BUILD_TESTS=OFF -DOVSETUP_BUILD_HOST=OFF \
  -DOVSETUP_BUILD_BENCH=OFF -DOVSETUP_TEST_BUILD=ON "$@" >/dev/null
cmake --build "$build" --target ovsetup_fuzz -j"$(nproc)"
