#!/usr/bin/env bash
# Builds ovsetup and runs the example install script through ovsetup-host on
# the embedded default machine (a persistent copy in the user's state folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" base
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DOVSETUP_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build" -j"$(nproc)"
exec "$root/build/bin/ovsetup-host" run "$root/examples/install.ovs" "$@"
