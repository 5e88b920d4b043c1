#!/usr/bin/env bash
# Builds ovsetup and runs the example install script through ovsetup-host on
# a copy of the embedded default machine (Windows 10 64-bit) whose network
# routes the service's host names to the substitute web service, started
# here on loopback and stopped at the end, and which trusts the build's test
# CA (the default machine itself trusts no test certificate); then the
# whole install (examples/full-install.ovs) and its uninstall on a second
# copy, checking that the uninstall leaves the registry as it was.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# OVSETUP_EXAMPLE_BUILD: another build folder for the run (build/ by default).
build=${OVSETUP_EXAMPLE_BUILD:-$root/build}
"$root/scripts/install-deps.sh" base
# A test build: the example talks to the substitute service under the test
# host names and trusts the build's test signer.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DOVSETUP_BUILD_TESTS=OFF \
  -DOVSETUP_TEST_BUILD=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
. "$root/scripts/example-common.sh"

run=$build/example-run
rm -rf "$run"
mkdir -p "$run"
example_start_service "$build" "$run"
trap example_stop_service EXIT
example_machine "$build" "$run/machine.json"

status=0
"$build/bin/ovsetup-host" run "$root/examples/install.ovs" --machine "$run/machine.json" "$@" ||
  status=$?
# The branded client executable on the machine's drive, as independent
# readers see it: objdump's headers and wrestool's resources, and the
# version strings the install wrote.
if [ "$status" -eq 0 ]; then
  client="$run/drive_c/Program Files (x86)/Orvalis Home/ovclient.exe"
  echo
  echo "The branded ovclient.exe:"
  objdump -p "$client" | grep -E '^(Magic|CheckSum)|Resource Directory' || true
  wrestool -l "$client" || true
  wrestool -x --raw --type=16 "$client" | iconv -f UTF-16LE -t UTF-8 2>/dev/null |
    tr -s '\000-\037' '\n' |
    awk 'want { print "  " key ": " $0; want = 0 }
         /^(CompanyName|FileDescription|FileVersion|LegalCopyright|ProductName)$/ { key = $0; want = 1 }'
fi
# The filter drivers in and out again, the client's service stopped: the
# service database shown between the steps.
if [ "$status" -eq 0 ]; then
  echo
  "$build/bin/ovsetup-host" run "$root/examples/drivers.ovs" --machine "$run/machine.json" "$@" ||
    status=$?
fi

# The whole install an installer team runs, and its uninstall, on a machine
# of their own (the default machine as above, before anything ran on it):
# the registry keys the install added, and whether the uninstall left the
# registry as it was.
if [ "$status" -eq 0 ]; then
  full=$run/full
  mkdir -p "$full"
  example_machine "$build" "$full/machine.json"
  jq -S .registry "$full/machine.json" >"$full/registry.before"
  echo
  "$build/bin/ovsetup-host" run "$root/examples/full-install.ovs" --machine "$full/machine.json" \
    "$@" || status=$?
  echo
  echo "Registry keys the install added or changed:"
  jq -r --slurpfile before "$full/registry.before" \
    '.registry | to_entries[] | select($before[0][.key] != .value) | "  " + .key' \
    "$full/machine.json"
fi
if [ "$status" -eq 0 ]; then
  echo
  example_uninstaller_starts "$full/machine.json"
  "$build/bin/ovsetup-host" run "$root/examples/uninstall.ovs" --machine "$full/machine.json" \
    "$@" || status=$?
  example_uninstaller_ends "$full/machine.json"
  echo
  if jq -S .registry "$full/machine.json" | cmp -s - "$full/registry.before"; then
    echo "After the uninstall the registry is as it was before the install."
  else
    echo "After the uninstall the registry differs from before the install:"
    jq -S .registry "$full/machine.json" | diff "$full/registry.before" - || true
    status=1
  fi
fi

# What the installs sent the web service: the machines they registered, the
# reports they queued (the profile lists among them) and the deployer.
echo
echo "The web service now holds:"
"$build/bin/ovsetup-service" dump --state "$run/state" | grep -v '^request ' || true
exit "$status"
