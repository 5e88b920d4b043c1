#!/usr/bin/env bash
# The substitute web service for the Wine HTTP tests, on 127.0.0.1: started
# before them, stopped after.
#
#   service_fixture.sh start DIR SERVICE CERTS MAKE-CERTS [SOAP-PORT]
#   service_fixture.sh stop DIR
#
# SERVICE is the native ovsetup-service, CERTS the folder of its test CA
# and certificates, MAKE-CERTS the script that made them: run again into
# DIR/other-ca, it makes a CA nobody trusts. One service runs per
# certificate, each on ports of its own; DIR/ports holds their
# "name=port" arguments for the test program, DIR/NAME.pid each one's
# process. The plain one's state (its request log) is DIR/state-http.
# DIR/plain-ports names the plain ports the proxied calls go through:
# "http", the same plain service, and "not-found", one whose check file
# answers 404. With SOAP-PORT, one more ("soap") listens for HTTPS on that
# fixed port, the test host of the Windows test builds; its state is
# DIR/state-soap.
set -euo pipefail

action=${1:-}
dir=${2:-}
[ -n "$dir" ] || { echo "usage: $0 start|stop DIR [SERVICE CERTS MAKE-CERTS]" >&2; exit 2; }

# Every service is sent SIGTERM first, then waited for: each takes a moment
# to stop.
stop() {
  local pidfile pid pids=()
  for pidfile in "$dir"/*.pid; do
    [ -e "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    rm -f "$pidfile"
    # Only a process that is still our service: a pid left from an earlier
    # run may have been given to another process since.
    if [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "ovsetup-service" ]; then
      kill -TERM "$pid" 2>/dev/null && pids+=("$pid")
    fi
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  done
}

if [ "$action" = stop ]; then
  stop
  exit 0
fi
[ "$action" = start ] && { [ $# -eq 5 ] || [ $# -eq 6 ]; } ||
  { echo "usage: $0 start DIR SERVICE CERTS MAKE-CERTS [SOAP-PORT]" >&2; exit 2; }
service=$3 certs=$4 make_certs=$5 soap_port=${6:-}
for f in "$service" "$certs/ca.pem" "$make_certs"; do
  [ -e "$f" ] || { echo "$0: $f: not found" >&2; exit 1; }
done

mkdir -p "$dir"
stop
rm -rf "$dir/state-"* "$dir/files"
mkdir -p "$dir/files"
if [ ! -e "$dir/other-ca/good.pem" ]; then
  "$make_certs" "$dir/other-ca" localhost >"$dir/other-ca.log" 2>&1 ||
    { cat "$dir/other-ca.log" >&2; exit 1; }
fi
# The other CA's server certificate with that CA's root after it, as a
# server presents a whole chain.
cat "$dir/other-ca/good.pem" "$dir/other-ca/ca.pem" >"$dir/other-ca/chain.pem"

# start NAME ARGS...: one service; its listening line in DIR/NAME.out.
start() {
  local name=$1
  shift
  mkdir -p "$dir/state-$name"
  "$service" "$@" --state "$dir/state-$name" </dev/null >"$dir/$name.out" 2>"$dir/$name.err" &
  echo $! >"$dir/$name.pid"
}
tls() {  # NAME CERT KEY
  start "$1" --listen-tls 127.0.0.1:0 --cert "$2" --key "$3"
}

start http --listen 127.0.0.1:0 --listen-tls 127.0.0.1:0 \
  --cert "$certs/good.pem" --key "$certs/good.key" --files "$dir/files" \
  --fault /slow:delay=3000 --fault /posted:status=200 --fault /large:size=3145745
start not-found --listen 127.0.0.1:0 --fault /installer_check.txt:status=404
tls untrusted "$dir/other-ca/chain.pem" "$dir/other-ca/good.key"
tls unknown-issuer "$dir/other-ca/good.pem" "$dir/other-ca/good.key"
tls wrong-name "$certs/wrong-name.pem" "$certs/wrong-name.key"
tls expired "$certs/expired.pem" "$certs/expired.key"
if [ -n "$soap_port" ]; then
  start soap --listen-tls "127.0.0.1:$soap_port" --cert "$certs/good.pem" --key "$certs/good.key"
fi

# port NAME SCHEME: the port of the service's listening line, waited for.
port() {
  local name=$1 scheme=$2 line pid
  pid=$(cat "$dir/$name.pid")
  for _ in $(seq 100); do
    line=$(head -n 1 "$dir/$name.out" 2>/dev/null || true)
    if [[ $line =~ $scheme=127\.0\.0\.1:([0-9]+) ]]; then
      echo "${BASH_REMATCH[1]}"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$0: the $name service did not start:" >&2
  cat "$dir/$name.err" >&2
  return 1
}

ports=""
add() {  # NAME SCHEME ARGUMENT
  local p
  p=$(port "$1" "$2") || { stop; exit 1; }
  ports+="${ports:+ }$3=$p"
}
add http http http
add http https https
for name in untrusted unknown-issuer wrong-name expired; do
  add "$name" https "$name"
done
echo "$ports" >"$dir/ports"
echo "service: $ports"
plain=$(port http http) && not_found=$(port not-found http) || { stop; exit 1; }
echo "http=$plain not-found=$not_found" >"$dir/plain-ports"
echo "plain: http=$plain not-found=$not_found"
if [ -n "$soap_port" ]; then
  port soap https >/dev/null || { stop; exit 1; }
  echo "soap: https=$soap_port"
fi
