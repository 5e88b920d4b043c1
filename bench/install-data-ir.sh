#!/usr/bin/env bash
# Instructions per byte of the install data round trip of a 10 MiB log,
# counted by callgrind: the write (document built, serialised, encrypted,
# file replaced) and the read (decrypted, parsed, split into lines), each and
# together, beside the goal of at most 100 a byte. Counts are the same on a
# busy machine as on a quiet one, unlike times.
#
#   bench/install-data-ir.sh [BUILD_DIR]    (default build-bench; a Release
#                                            build with OVSETUP_BUILD_BENCH=ON)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
driver=$build/bin/ovsetup_install_data_ir
cmake --build "$build" --target ovsetup_install_data_ir -j2 > /dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

count() {  # count FUNCTION: instructions inside FUNCTION and what it calls
  valgrind --tool=callgrind --callgrind-out-file="$out/$1.out" --toggle-collect="*$1*" \
    "$driver" > "$out/$1.log" 2> "$out/$1.err"
  awk '/^totals:/ { print $2 }' "$out/$1.out"
}

write=$(count CountedWrite)
read=$(count CountedRead)
bytes=$(awk '/^log bytes/ { print $3 }' "$out/CountedRead.log")
awk -v w="$write" -v r="$read" -v b="$bytes" 'BEGIN {
  printf "install.dat round trip, %d log bytes: write %.1f + read %.1f = %.1f instructions a byte (goal <= 100)\n",
         b, w / b, r / b, (w + r) / b
}'
