#!/usr/bin/env bash
# The whole install and its uninstall against the substitute web service on
# loopback, on a copy of the default machine: after the uninstall the
# machine's registry member is the one it had before the install, key for
# key and value for value, and so are its Winsock catalogues (both views)
# and the files on its drive, by name and contents. The install must have
# changed each, or the comparison would prove nothing. (The client's
# service, stopped before its files are replaced, stays stopped.)
#
#   tests/full_install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
root=$2
. "$root/scripts/example-common.sh"

run=$(mktemp -d)
trap 'example_stop_service; rm -rf "$run"' EXIT
example_start_service "$build" "$run" >/dev/null
machine=$run/machine.json
example_machine "$build" "$machine"

# The library's debug lines go to a file, shown when a script fails.
host() { "$build/bin/ovsetup-host" run "$@" --machine "$machine" 2>>"$run/debug.log"; }
# Every file on the drive with its size and checksum.
drive() { (cd "$run/drive_c" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum); }
registry() { jq -S '.registry' "$machine"; }
catalogue() { jq -S '{winsock, winsock64}' "$machine"; }

registry >"$run/registry.before"
catalogue >"$run/catalogue.before"
drive >"$run/drive.before"
host "$root/examples/full-install.ovs" >"$run/install.out" ||
  { cat "$run/install.out" "$run/debug.log"; echo "the install failed" >&2; exit 1; }
registry >"$run/registry.installed"
catalogue >"$run/catalogue.installed"
drive >"$run/drive.installed"
example_uninstaller_starts "$machine"
host "$root/examples/uninstall.ovs" >"$run/uninstall.out" ||
  { cat "$run/uninstall.out" "$run/debug.log"; echo "the uninstall failed" >&2; exit 1; }
example_uninstaller_ends "$machine"
registry >"$run/registry.after"
catalogue >"$run/catalogue.after"
drive >"$run/drive.after"

status=0
if cmp -s "$run/registry.before" "$run/registry.installed"; then
  echo "the install left the registry as it was" >&2
  status=1
fi
if cmp -s "$run/catalogue.before" "$run/catalogue.installed"; then
  echo "the install left the Winsock catalogues as they were" >&2
  status=1
fi
if cmp -s "$run/drive.before" "$run/drive.installed"; then
  echo "the install wrote no file" >&2
  status=1
fi
if ! diff -u "$run/registry.before" "$run/registry.after"; then
  echo "the uninstall did not restore the registry (diff above: before, after)" >&2
  status=1
fi
if ! diff -u "$run/catalogue.before" "$run/catalogue.after"; then
  echo "the uninstall did not restore the Winsock catalogues (diff above: before, after)" >&2
  status=1
fi
if ! diff -u "$run/drive.before" "$run/drive.after"; then
  echo "the uninstall did not restore the drive's files (diff above: before, after)" >&2
  status=1
fi
# Each call of both scripts answered as an install goes on.
if grep -n '^stop ' "$run/install.out" "$run/uninstall.out"; then status=1; fi
exit "$status"
