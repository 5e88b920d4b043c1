#!/usr/bin/env bash
# How many blocks the bulk cipher paths should keep in flight: builds the
# cipher benchmark once per lane count (OVSETUP_BLOWFISH_LANES and
# OVSETUP_DES_LANES set alike) with the product's code generation, runs the
# builds in turn several times and prints each cipher's median MiB/s per
# count, beside the 2-lane form.
#
#   bench/cipher-lanes.sh            64-bit, -O2
#   bench/cipher-lanes.sh --m32      32-bit, -O2 -march=i686 (the product is
#                                    the 32-bit DLL); needs g++-multilib and
#                                    libbenchmark-dev:i386, and compares with
#                                    OpenSSL only where libssl-dev:i386 links
#
# Options: --lanes "1 2 4 8"   counts to build (default), 2 must be among them
#          --rounds N           runs of each build, interleaved (default 5)
#          --cpu N              taskset to this CPU (default 1)
#          --out DIR            build folder (default /tmp/ovsetup-cipher-lanes)
#
# Where 32-bit programs cannot run (the kernel lacks 32-bit support), --m32
# says so and prints instead, per lane count, the instructions of the bulk
# encryption functions and how many of them touch the stack (spills), from
# the compiled code: the register pressure that decides whether more lanes
# pay, not their speed. (At -O2 the round loop is not unrolled: the counts are
# of one pass of two rounds over every lane, plus the loads and stores.)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
m32=0
lanes="1 2 4 8"
rounds=5
cpu=1
out=/tmp/ovsetup-cipher-lanes
while [ $# -gt 0 ]; do
  case "$1" in
    --m32) m32=1 ;;
    --lanes) lanes=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --cpu) cpu=$2; shift ;;
    --out) out=$2; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
mkdir -p "$out"

cxx=${CXX:-g++}
flags=(-std=c++20 -O2 -DNDEBUG -I"$here")
word=64
if [ "$m32" = 1 ]; then
  flags+=(-m32 -march=i686)
  word=32
fi
sources=("$here/bench/cipher_bench.cpp" "$here/installdata/BlockCiphers.cpp"
         "$here/installdata/blowfish_tables.cpp" "$here/installdata/stream.cpp")

runs_here() {
  printf 'int main() { return 0; }\n' > "$out/trivial.cpp"
  "$cxx" "${flags[@]}" "$out/trivial.cpp" -o "$out/trivial" 2>/dev/null && "$out/trivial" 2>/dev/null
}

if ! runs_here; then
  echo "cipher-lanes: ${word}-bit programs do not build or run on this machine;" \
       "counting the compiled code instead of timing it"
  if ! "$cxx" "${flags[@]}" -c "$here/installdata/blowfish_tables.cpp" -o "$out/t.o" 2>/dev/null; then
    echo "cipher-lanes: no ${word}-bit compiler here (g++-multilib)"; exit 1
  fi
  for n in $lanes; do
    "$cxx" "${flags[@]}" -DOVSETUP_BLOWFISH_LANES="$n" -DOVSETUP_DES_LANES="$n" \
      -c "$here/installdata/BlockCiphers.cpp" -o "$out/lanes$n.o"
    for fn in TBlowfishCipher13EncryptBlocks TDESCipher13EncryptBlocks; do
      listing=$(objdump -d --no-show-raw-insn "$out/lanes$n.o" |
        awk -v fn="$fn" '/^[0-9a-f]+ <.*>:$/ { on = index($0, fn) > 0; next } on && /^ +[0-9a-f]+:/')
      total=$(printf '%s\n' "$listing" | grep -c . || true)
      stack=$(printf '%s\n' "$listing" | grep -cE '\((%esp|%ebp|%rsp)' || true)
      name=${fn#T}; name=${name%%Cipher*}
      echo "lanes $n $name encrypt: $total instructions, $stack touching the stack" \
           "($((total / n)) and $((stack / n)) a lane)"
    done
  done
  exit 0
fi

libs=(-lbenchmark -lpthread)
if printf '#include <openssl/evp.h>\nint main() { return EVP_CIPHER_CTX_new() == 0; }\n' \
     > "$out/ssl.cpp" && "$cxx" "${flags[@]}" "$out/ssl.cpp" -lcrypto -o "$out/ssl" 2>/dev/null; then
  flags+=(-DOVSETUP_CIPHER_BENCH_OPENSSL)
  libs+=(-lcrypto)
else
  echo "cipher-lanes: no ${word}-bit OpenSSL; the lane counts are compared with each other alone"
fi

for n in $lanes; do
  "$cxx" "${flags[@]}" -DOVSETUP_BLOWFISH_LANES="$n" -DOVSETUP_DES_LANES="$n" "${sources[@]}" \
    "${libs[@]}" -o "$out/cipher_bench_lanes$n"
done

# Interleaved, so that a busy spell of a shared machine falls on every count.
: > "$out/results"
for ((round = 0; round < rounds; ++round)); do
  for n in $lanes; do
    taskset -c "$cpu" "$out/cipher_bench_lanes$n" --benchmark_filter='/ours|OpenSSL-same' 2>/dev/null |
      awk -v n="$n" '/^summary / {
        printf "%s %s %s\n", n, $2, $4
        for (i = 1; i <= NF; ++i) if ($i == "OpenSSL-same-bytes") printf "ssl %s %s\n", $2, $(i + 1)
      }' >> "$out/results"
  done
done

python3 - "$out/results" "$lanes" "$word" <<'EOF'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
lanes = sys.argv[2].split()
figures = {}
for n, op, rate in rows:
    figures.setdefault((n, op), []).append(float(rate))
ops = sorted({op for _, op, _ in rows})
for op in ops:
    base = figures.get(("2", op))
    base_median = statistics.median(base) if base else None
    line = [f"{sys.argv[3]}-bit {op}:"]
    for n in lanes + ["ssl"]:
        values = figures.get((n, op))
        if not values:
            continue
        median = statistics.median(values)
        label = "OpenSSL same bytes" if n == "ssl" else f"{n} lanes"
        text = f"{label} {median:.1f} MiB/s [{min(values):.0f}-{max(values):.0f}]"
        if base_median and n != "ssl":
            text += f" x{median / base_median:.2f} of 2 lanes"
        line.append(text)
    print(" | ".join(line))
EOF
