#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test: the
# native suite, the same under the sanitizers, a short run of each fuzz
# target, then the Windows builds and their tests under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Each phase's time, so a run's log shows where its minutes went.
started=$SECONDS
phase() { echo "run-tests: $1 done at $((SECONDS - started)) s"; }
"$root/scripts/install-deps.sh" all
phase "installing the dependencies"
# Line tables only (-g1): a failure's stack still names files and lines, at
# a good part less of the compile time full debug information costs.
# Unity builds: each target's sources compiled eight to a unit, so the
# headers, templates and inline code they share are compiled once per unit
# rather than once per source; less than half the compile time, which is
# most of this command's. The Windows builds keep one unit per source, so
# each source still compiles on its own.
unity=(-DCMAKE_UNITY_BUILD=ON)
# Linked by lld, in half the time of the default linker: this machine's
# builds link about a hundred programs each.
lld=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
     -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
cmake -S "$root" -B "$root/build-tests" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DOVSETUP_BUILD_TESTS=ON -DOVSETUP_TEST_BUILD=ON \
  "${unity[@]}" "${lld[@]}" >/dev/null
cmake --build "$root/build-tests" -j"$(nproc)"
ctest --test-dir "$root/build-tests" --output-on-failure -j"$(nproc)"
phase "the native suite"

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer
# (gcc's: its shared runtime also serves the library ovsetup-host loads).
# Undefined behaviour fails a test instead of only printing.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# At -O1, as sanitizer builds usually are: the checks are the same, the
# compile much shorter. The tests' own code at -O0: most of this build's
# sources, compiled in half the time, and still checked.
cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DOVSETUP_BUILD_TESTS=ON -DOVSETUP_TEST_BUILD=ON \
  -DOVSETUP_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="$sanitize" -DOVSETUP_TEST_CODE_OPTIONS=-O0 \
  "${unity[@]}" "${lld[@]}" >/dev/null
cmake --build "$root/build-asan" -j"$(nproc)"
UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir "$root/build-asan" --output-on-failure -j"$(nproc)"
phase "the sanitised suite"

# The fuzz targets (clang's libFuzzer), each for a short run; a crash fails.
"$root/tests/fuzz/build.sh" "$root/build-fuzz" "${unity[@]}" "${lld[@]}"
ctest --test-dir "$root/build-fuzz/tests/fuzz" --output-on-failure -j"$(nproc)"
phase "the fuzz targets"

if [ -x "$root/scripts/windows-tests.sh" ]; then
  "$root/scripts/windows-tests.sh"
  phase "the Windows builds and Wine"
fi
