#!/usr/bin/env bash
# Signs the stand-in compatibility module with osslsigncode, once for each
# case the signature check must tell apart.
#
# Usage: sign-variants.sh UNSIGNED.dll OUTDIR CERTDIR
#
# CERTDIR holds the test CA and code-signing certificates of
# make-test-certs.sh. Files
# written to OUTDIR, from UNSIGNED.dll (a PE file; only the last has a
# timestamp, the others are checked at the time of the check):
#   ovcompat.dll           signed by codesign.pem, the accepted signer
#   ovcompat-other.dll     signed by other-signer.pem, trusted but not accepted
#   ovcompat-expired.dll   signed by expired-signer.pem (valid only in 2020)
#   ovcompat-tampered.dll  ovcompat.dll with one byte of its first section's
#                          code changed after signing
#   ovcompat-timestamped.dll  signed by expired-signer.pem with an RFC 3161
#                          timestamp of 1 June 2020 by timestamp.pem: good,
#                          as its signer was valid then
# The files appear together, or (on a failure) not at all.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 UNSIGNED.dll OUTDIR CERTDIR" >&2
  exit 2
fi
unsigned=$1 out=$2 certs=$3

mkdir -p "$out"
work=$(mktemp -d "$out/.sign.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Each signature carries the signer and the CA, as real ones carry their
# chain: a machine that does not trust the CA finds an untrusted root, not
# a missing issuer.
sign() {  # SIGNER OUT [options]
  local signer=$1 signed=$2
  shift 2
  cat "$certs/$signer.pem" "$certs/ca.pem" >"$work/chain.pem"
  osslsigncode sign -certs "$work/chain.pem" -key "$certs/$signer.key" -h sha256 \
    -n "Orvalis compatibility check" "$@" -in "$unsigned" -out "$signed" >"$work/sign.log" 2>&1 ||
    { cat "$work/sign.log" >&2; return 1; }
}

# A little-endian number of SIZE bytes at OFFSET.
number() {  # FILE OFFSET SIZE
  od -An -v -tu"$3" -j "$2" -N "$3" "$1" | tr -d ' \n'
}

sign codesign "$work/ovcompat.dll"
sign other-signer "$work/ovcompat-other.dll"
sign expired-signer "$work/ovcompat-expired.dll"
# osslsigncode's own time-stamping authority: no server needed. Debian 12's
# osslsigncode (2.5) has none; there the timestamped form is not made, an
# older one is removed, and its tests say they are skipped.
variants="ovcompat.dll ovcompat-unsigned.dll ovcompat-other.dll ovcompat-expired.dll ovcompat-tampered.dll"
# (The help text is taken whole first: grep -q ending the pipe early would
# fail it under pipefail.)
usage=$(osslsigncode sign --help 2>&1 || true)
if [[ $usage == *-TSA-certs* ]]; then
  cat "$certs/timestamp.pem" "$certs/ca.pem" >"$work/tsa-chain.pem"
  sign expired-signer "$work/ovcompat-timestamped.dll" -TSA-certs "$work/tsa-chain.pem" \
    -TSA-key "$certs/timestamp.key" -TSA-time 1590969600
  variants="$variants ovcompat-timestamped.dll"
else
  echo "$0: this osslsigncode has no time-stamping authority of its own: no ovcompat-timestamped.dll" >&2
  rm -f "$out/ovcompat-timestamped.dll"
fi

# The first section (the code, as MinGW links it): its raw data's offset
# from the section table after the optional header.
cp "$work/ovcompat.dll" "$work/ovcompat-tampered.dll"
pe=$(number "$work/ovcompat.dll" 60 4)
optional_size=$(number "$work/ovcompat.dll" $((pe + 20)) 2)
section=$((pe + 24 + optional_size))
raw_size=$(number "$work/ovcompat.dll" $((section + 16)) 4)
raw=$(number "$work/ovcompat.dll" $((section + 20)) 4)
if [ "$raw_size" -lt 32 ]; then
  echo "$0: $unsigned has no code section to change" >&2
  exit 1
fi
at=$((raw + 16))
old=$(number "$work/ovcompat.dll" "$at" 1)
printf "\\$(printf '%03o' $((old ^ 0xff)))" |
  dd of="$work/ovcompat-tampered.dll" bs=1 seek="$at" conv=notrunc status=none

cp "$unsigned" "$work/ovcompat-unsigned.dll"
for f in $variants; do
  mv -f "$work/$f" "$out/$f"
done
