#!/usr/bin/env bash
# Runs one fuzz target: first each reproducer of a fixed fault once, as it
# stands, then libFuzzer for SECONDS over the target's seeds and the corpus
# its earlier runs grew (BUILD/fuzz/work/NAME/corpus). Fails on a crash, a
# leak, undefined behaviour or an input that hangs; the input is kept in
# BUILD/fuzz/work/NAME/artifacts/.
# Usage: run-fuzzer.sh BUILD/fuzz/NAME.target SECONDS [LIBFUZZER_FLAG...]
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET_FILE SECONDS [LIBFUZZER_FLAG...]" >&2
  exit 2
fi
target_file=$1 seconds=$2
shift 2

name='' binary='' max_len=4096 dict='' regressions='' seeds=()
while IFS='=' read -r key value; do
  case $key in
    name) name=$value ;;
    binary) binary=$value ;;
    max_len) max_len=$value ;;
    dict) dict=$value ;;
    seeds) [ -d "$value" ] && seeds+=("$value") ;;
    regressions) regressions=$value ;;
  esac
done <"$target_file"
if [ -z "$name" ] || [ ! -x "$binary" ]; then
  echo "$target_file: no built fuzz target (build it with tests/fuzz/build.sh)" >&2
  exit 2
fi

work=$(dirname "$target_file")/work/$name
mkdir -p "$work/corpus" "$work/artifacts"
flags=(-max_len="$max_len" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
       -artifact_prefix="$work/artifacts/")
[ -n "$dict" ] && flags+=(-dict="$dict")

# Given files, libFuzzer runs each once and keeps them whole (a corpus
# folder's inputs would be cut to max_len). regressions/NAME/open/ holds the
# reproducers of faults not fixed yet, which would only fail every run.
if [ -d "$regressions" ]; then
  mapfile -t replays < <(find "$regressions" -maxdepth 1 -type f ! -name '*.md' | sort)
  if [ ${#replays[@]} -gt 0 ]; then
    echo "== $name: ${#replays[@]} reproducer(s) of fixed faults"
    "$binary" "${flags[@]}" "${replays[@]}"
  fi
fi

echo "== $name: fuzzing for $seconds s"
status=0
"$binary" "${flags[@]}" -max_total_time="$seconds" "$@" "$work/corpus" "${seeds[@]}" || status=$?
if [ $status -ne 0 ]; then
  echo "== $name: failed ($status); the input is in $work/artifacts/;" \
       "replay it with: $binary ${work}/artifacts/FILE" >&2
fi
exit $status
