#!/usr/bin/env bash
# Builds ovsetup and runs the example install script through ovsetup-host on
# a copy of the embedded default machine (Windows 10 64-bit) whose network
# routes the service's host names to the substitute web service, started
# here on loopback and stopped at the end, and which trusts the build's test
# CA (the default machine itself trusts no test certificate).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
"$root/scripts/install-deps.sh" base
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DOVSETUP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

# The service's host names, as the build was configured with them.
hosts=()
for name in PRODUCTION_SERVICE DATA_SERVICE SETTINGS_SERVICE TEST_SERVICE DOWNLOAD; do
  hosts+=("$(sed -n "s/^OVSETUP_${name}_HOST:STRING=//p" "$build/CMakeCache.txt")")
done

run=$build/example-run
rm -rf "$run"
mkdir -p "$run/files" "$run/state"
# The download host serves the signed compatibility module.
cp "$build/bin/ovcompat/ovcompat.dll" "$run/files/ovcompat.dll"
# Like a site that serves nothing in the clear, the plain listener sends the
# connection check on to https, where the machine's trusted roots decide.
"$build/bin/ovsetup-service" --listen 127.0.0.1:0 --listen-tls 127.0.0.1:0 --https-only \
  --cert "$build/test-certs/good.pem" --key "$build/test-certs/good.key" \
  --files "$run/files" --state "$run/state" \
  --proxy-list 'ORV-HOME-2026-0042=<proxyserverlist><proxy host="proxy1.orvalis.example" port="8080"/><proxy host="proxy2.orvalis.example" port="8080"/></proxyserverlist>' \
  >"$run/ports" 2>"$run/service.log" &
service=$!
trap 'kill -TERM "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true' EXIT

# The service prints its ports on one line once it listens.
for _ in $(seq 1 100); do
  grep -q '^listening ' "$run/ports" 2>/dev/null && break
  kill -0 "$service" 2>/dev/null || { cat "$run/service.log" >&2; exit 2; }
  sleep 0.1
done
http_port=$(sed -n 's/.* http=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$run/ports")
https_port=$(sed -n 's/.* https=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$run/ports")
[ -n "$http_port" ] && [ -n "$https_port" ] || { echo "the service did not start" >&2; exit 2; }
echo "ovsetup-service on 127.0.0.1:$http_port (HTTP) and 127.0.0.1:$https_port (HTTPS)"

routes=()
for host in "${hosts[@]}"; do
  routes+=(--route "$host:80=127.0.0.1:$http_port" --route "$host:443=127.0.0.1:$https_port")
done
# The machine runs the module's native twin once the module's signature
# has passed.
"$build/bin/ovsetup-host" machine init "$run/machine.json" --force "${routes[@]}" \
  --trust "$build/test-certs/ca.pem" --module "ovcompat.dll=$build/bin/libovcompat.so" >/dev/null
# Four other products' layered service providers in the machine's Winsock
# catalogue, for the providers check to ask the service about: a filter it
# knows as valid, a firewall that conflicts with the client, malware and a
# debatable toolbar.
jq '.winsock += [
  {"provider_id": "{3F1C6A52-8E0B-4C71-9A3D-5B2E7F604A11}", "catalog_id": 1013, "chain": [],
   "protocol": "Northwind Parental Filter", "path": "%SystemRoot%\\system32\\nwpfilter.dll"},
  {"provider_id": "{7A94D0E3-21C5-4B8F-8E6A-0C3D9B1F5E22}", "catalog_id": 1014, "chain": [],
   "protocol": "Bluefin Web Guard", "path": "%ProgramFiles%\\Bluefin\\bfwebguard.dll"},
  {"provider_id": "{C25B8F17-6D3A-4E90-B1C4-8A7E2D5F3B33}", "catalog_id": 1015, "chain": [],
   "protocol": "WebSpeed Accelerator", "path": "%SystemRoot%\\system32\\wspeedlsp.dll"},
  {"provider_id": "{E8D3A6B4-9F12-4C5E-A7B0-1D6C4E8F2A44}", "catalog_id": 1016, "chain": [],
   "protocol": "Toolbar Search Helper", "path": "%SystemRoot%\\system32\\tbsearchlsp.dll"}]' \
  "$run/machine.json" >"$run/machine.json.new" && mv "$run/machine.json.new" "$run/machine.json"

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

# What the install sent the web service: the machine it registered and the
# reports it queued (the profile list among them).
echo
echo "The web service now holds:"
"$build/bin/ovsetup-service" dump --state "$run/state" | grep -v '^request ' || true
exit "$status"
