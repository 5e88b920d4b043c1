#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test: the
# native suite, then the Windows builds and their tests under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" all
cmake -S "$root" -B "$root/build-tests" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVSETUP_BUILD_TESTS=ON >/dev/null
cmake --build "$root/build-tests" -j"$(nproc)"
ctest --test-dir "$root/build-tests" --output-on-failure -j"$(nproc)"
if [ -x "$root/scripts/windows-tests.sh" ]; then
  "$root/scripts/windows-tests.sh"
fi
