# The example's surroundings, for the scripts that run it (sourced, not run):
# the substitute web service on loopback and a copy of the embedded default
# machine that routes the service's host names to it.
#
#   example_start_service BUILD RUN   starts ovsetup-service with its files
#                                     and state in RUN; sets example_service
#                                     (its process) and example_routes
#   example_stop_service              stops it (safe to call twice)
#   example_machine BUILD FILE        writes the machine FILE
#   example_uninstaller_starts FILE   the uninstaller among its processes
#   example_uninstaller_ends FILE     and gone again

# Starts the service and waits until it listens. The download host serves
# the signed compatibility module. Like a site that serves nothing in the
# clear, the plain listener sends the connection check on to https, where
# the machine's trusted roots decide.
example_start_service() {
  local build=$1 run=$2
  mkdir -p "$run/files" "$run/state"
  cp "$build/bin/ovcompat/ovcompat.dll" "$run/files/ovcompat.dll"
  "$build/bin/ovsetup-service" --listen 127.0.0.1:0 --listen-tls 127.0.0.1:0 --https-only \
    --cert "$build/test-certs/good.pem" --key "$build/test-certs/good.key" \
    --files "$run/files" --state "$run/state" \
    --proxy-list 'ORV-HOME-2026-0042=<proxyserverlist><proxy host="proxy1.orvalis.example" port="8080"/><proxy host="proxy2.orvalis.example" port="8080"/></proxyserverlist>' \
    >"$run/ports" 2>"$run/service.log" &
  example_service=$!

  # The service prints its ports on one line once it listens.
  local _
  for _ in $(seq 1 100); do
    grep -q '^listening ' "$run/ports" 2>/dev/null && break
    kill -0 "$example_service" 2>/dev/null || { cat "$run/service.log" >&2; return 2; }
    sleep 0.1
  done
  local http_port https_port
  http_port=$(sed -n 's/.* http=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$run/ports")
  https_port=$(sed -n 's/.* https=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$run/ports")
  [ -n "$http_port" ] && [ -n "$https_port" ] || { echo "the service did not start" >&2; return 2; }
  echo "ovsetup-service on 127.0.0.1:$http_port (HTTP) and 127.0.0.1:$https_port (HTTPS)"

  # The service's host names, as the build was configured with them.
  local name host
  example_routes=()
  for name in PRODUCTION_SERVICE DATA_SERVICE SETTINGS_SERVICE TEST_SERVICE DOWNLOAD; do
    host=$(sed -n "s/^OVSETUP_${name}_HOST:STRING=//p" "$build/CMakeCache.txt")
    example_routes+=(--route "$host:80=127.0.0.1:$http_port" --route "$host:443=127.0.0.1:$https_port")
  done
}

example_stop_service() {
  if [ -n "${example_service:-}" ]; then
    kill -TERM "$example_service" 2>/dev/null || true
    wait "$example_service" 2>/dev/null || true
    example_service=
  fi
}

# The default machine, trusting the build's test CA, whose network reaches
# the service. It runs the module's native twin once the module's signature
# has passed. Four other products' layered service providers are in its
# Winsock catalogue, for the providers check to ask the service about: a
# filter it knows as valid, a firewall that conflicts with the client,
# malware and a debatable toolbar.
example_machine() {
  local build=$1 file=$2
  "$build/bin/ovsetup-host" machine init "$file" --force "${example_routes[@]}" \
    --trust "$build/test-certs/ca.pem" --module "ovcompat.dll=$build/bin/libovcompat.so" >/dev/null
  jq '.winsock += [
    {"provider_id": "{3F1C6A52-8E0B-4C71-9A3D-5B2E7F604A11}", "catalog_id": 1013, "chain": [],
     "protocol": "Northwind Parental Filter", "path": "%SystemRoot%\\system32\\nwpfilter.dll"},
    {"provider_id": "{7A94D0E3-21C5-4B8F-8E6A-0C3D9B1F5E22}", "catalog_id": 1014, "chain": [],
     "protocol": "Bluefin Web Guard", "path": "%ProgramFiles%\\Bluefin\\bfwebguard.dll"},
    {"provider_id": "{C25B8F17-6D3A-4E90-B1C4-8A7E2D5F3B33}", "catalog_id": 1015, "chain": [],
     "protocol": "WebSpeed Accelerator", "path": "%SystemRoot%\\system32\\wspeedlsp.dll"},
    {"provider_id": "{E8D3A6B4-9F12-4C5E-A7B0-1D6C4E8F2A44}", "catalog_id": 1016, "chain": [],
     "protocol": "Toolbar Search Helper", "path": "%SystemRoot%\\system32\\tbsearchlsp.dll"}]' \
    "$file" >"$file.new" && mv "$file.new" "$file"
}

# The uninstall runs in the installer's uninstaller, unwise.exe, which the
# provider's removal looks for among the machine's processes: it is started
# before the uninstall script and has ended after it.
example_uninstaller_starts() {
  local file=$1
  jq '.processes += [{"id": 6120, "image": "C:\\Windows\\unwise.exe", "parent": 4236, "threads": 3}]' \
    "$file" >"$file.new" && mv "$file.new" "$file"
}
example_uninstaller_ends() {
  local file=$1
  jq '.processes |= map(select(.image != "C:\\Windows\\unwise.exe"))' "$file" >"$file.new" &&
    mv "$file.new" "$file"
}
