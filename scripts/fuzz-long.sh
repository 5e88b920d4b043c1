#!/usr/bin/env bash
# Builds the fuzz targets (build-fuzz) and runs them long: SECONDS each (300
# by default), all of them or the TARGETs named, as many at once as there
# are cores (OVSETUP_FUZZ_JOBS overrides). Each run goes on from the corpus
# the earlier runs grew. Prints per target its executions and time, and
# fails when one found a fault (the input is kept in its artifacts folder).
# Usage: scripts/fuzz-long.sh [SECONDS] [TARGET...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
seconds=${1:-300}
[ $# -gt 0 ] && shift
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: $0 [SECONDS] [TARGET...]  (SECONDS a whole number above 0)" >&2
  exit 2
fi
jobs=${OVSETUP_FUZZ_JOBS:-$(nproc)}

"$root/tests/fuzz/build.sh" "$build"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for file in "$build"/fuzz/*.target; do targets+=("$(basename "$file" .target)"); done
fi
for name in "${targets[@]}"; do
  if [ ! -f "$build/fuzz/$name.target" ]; then
    known=$(cd "$build/fuzz" && ls ./*.target | sed 's|^\./||; s|\.target$||' | tr '\n' ' ')
    echo "unknown fuzz target '$name' (targets: $known)" >&2
    exit 2
  fi
done

logs=$build/fuzz/long
mkdir -p "$logs"
run() {
  local name=$1 start end status=0
  start=$(date +%s)
  "$root/tests/fuzz/run-fuzzer.sh" "$build/fuzz/$name.target" "$seconds" \
    >"$logs/$name.log" 2>&1 || status=$?
  end=$(date +%s)
  echo "$status $((end - start))" >"$logs/$name.result"
}

echo "Fuzzing ${#targets[@]} target(s) for $seconds s each, $jobs at a time; logs in $logs/"
for name in "${targets[@]}"; do
  rm -f "$logs/$name.result"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run "$name" &
done
wait

failed=0
printf '%-26s %14s %8s %12s  %s\n' target executions seconds 'per second' result
for name in "${targets[@]}"; do
  read -r status elapsed <"$logs/$name.result"
  # The last run's figures (the first ones, when there are reproducers to
  # replay, are theirs).
  executions=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$logs/$name.log" |
               tail -n 1 | grep -o '[0-9]*$' || echo 0)
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$logs/$name.log" |
         tail -n 1 | grep -o '[0-9]*$' || echo 0)
  result=ok
  if [ "$status" -ne 0 ]; then
    failed=1
    unit=$(grep -o 'Test unit written to .*' "$logs/$name.log" | tail -n 1 | sed 's/^Test unit written to //')
    result="FAILED ($status) ${unit:-see $logs/$name.log}"
  fi
  printf '%-26s %14s %8s %12s  %s\n' "$name" "$executions" "$elapsed" "$rate" "$result"
done
exit $failed
