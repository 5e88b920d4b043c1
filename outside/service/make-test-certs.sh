#!/usr/bin/env bash
# Makes a test CA, three server certificates for the substitute web service
# and three code-signing certificates for the signed stand-in modules, with
# OpenSSL. Nothing here is ever checked in: the build makes
# them in its own tree (BUILD/test-certs/).
#
# Usage: make-test-certs.sh OUTDIR HOST...
#
# Files written to OUTDIR (each .key an unencrypted PKCS#8 RSA key, readable
# by the owner only; the CA's own key is not kept):
#   ca.pem                          the test CA, the one root to trust
#   good.pem       good.key         subject alternative names: every HOST,
#                                   localhost, 127.0.0.1 and ::1; valid from a
#                                   day ago for 825 days
#   wrong-name.pem wrong-name.key   the only name wrong-name.invalid, which no
#                                   host of the library has; valid as good.pem
#   expired.pem    expired.key      the names of good.pem; valid only from
#                                   2020-01-01 to 2020-12-31
#   codesign.pem   codesign.key     code signing (extendedKeyUsage codeSigning),
#                                   "Orvalis test code signing"; valid as
#                                   good.pem: the signer the library accepts
#   other-signer.pem other-signer.key  another code signer of the same CA,
#                                   "Orvalis other test signer"
#   expired-signer.pem expired-signer.key  a code signer valid only in 2020
#   timestamp.pem  timestamp.key    a time-stamping authority (extendedKeyUsage
#                                   timeStamping), valid from 2019 as the CA,
#                                   so that it can vouch for a time in 2020
# Every certificate is issued by ca.pem, so each fails on one check alone. The files appear together, or (on a failure) not at all.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 OUTDIR HOST..." >&2
  exit 2
fi
out=$1
shift
for host in "$@"; do
  # Names go into an OpenSSL configuration file: letters, digits, '-' and
  # '.' only, so a name can be nothing but a name there.
  if ! [[ $host =~ ^[A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$ ]]; then
    echo "$0: '$host' is not a host name" >&2
    exit 2
  fi
done

mkdir -p "$out"
work=$(mktemp -d "$out/.make-certs.XXXXXX")
trap 'rm -rf "$work"' EXIT
umask 077
mkdir "$work/issued"
: >"$work/index.txt"
openssl rand -hex 16 >"$work/serial"

utc() { date -u -d "$1" +%Y%m%d%H%M%SZ; }
now_start=$(utc '1 day ago')
now_end=$(utc '824 days')
ca_end=$(utc '3650 days')

{
  cat <<EOF
[ ca ]
default_ca = test_ca

[ test_ca ]
database = $work/index.txt
new_certs_dir = $work/issued
serial = $work/serial
certificate = $work/ca.pem
private_key = $work/ca.key
default_md = sha256
policy = policy_any
unique_subject = no
copy_extensions = none
email_in_dn = no

[ policy_any ]
commonName = supplied

[ req ]
distinguished_name = req_dn
prompt = no

[ req_dn ]
CN = unused

[ ca_ext ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[ good_ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = @good_names

[ wrong_ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:wrong-name.invalid

[ codesign_ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[ timestamp_ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[ good_names ]
EOF
  i=1
  for host in "$@" localhost; do
    echo "DNS.$i = $host"
    i=$((i + 1))
  done
  echo "IP.1 = 127.0.0.1"
  echo "IP.2 = ::1"
} >"$work/openssl.cnf"

key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }
request() { openssl req -new -config "$work/openssl.cnf" -key "$1" -subj "/CN=$2" -out "$3"; }
issue() {  # CSR OUT EXTENSIONS START END [extra options]
  local csr=$1 cert=$2 ext=$3 start=$4 end=$5
  shift 5
  openssl ca -batch -notext -config "$work/openssl.cnf" -in "$csr" -out "$cert" \
    -extensions "$ext" -startdate "$start" -enddate "$end" "$@" 2>"$work/ca.log" ||
    { cat "$work/ca.log" >&2; return 1; }
}

# The CA signs itself with a validity reaching back before the expired
# certificate's, so that one is expired and nothing else.
key "$work/ca.key"
request "$work/ca.key" "ovsetup test CA" "$work/ca.csr"
issue "$work/ca.csr" "$work/ca.pem" ca_ext 20190101000000Z "$ca_end" -selfsign -keyfile "$work/ca.key"

first=$1
make_server() {  # NAME CN EXTENSIONS START END
  key "$work/$1.key"
  request "$work/$1.key" "$2" "$work/$1.csr"
  issue "$work/$1.csr" "$work/$1.pem" "$3" "$4" "$5"
}
make_server good "$first" good_ext "$now_start" "$now_end"
make_server wrong-name wrong-name.invalid wrong_ext "$now_start" "$now_end"
make_server expired "$first" good_ext 20200101000000Z 20201231235959Z
make_server codesign "Orvalis test code signing" codesign_ext "$now_start" "$now_end"
make_server other-signer "Orvalis other test signer" codesign_ext "$now_start" "$now_end"
make_server expired-signer "Orvalis expired test signer" codesign_ext 20200101000000Z \
  20201231235959Z
make_server timestamp "Orvalis test time stamping" timestamp_ext 20190101000000Z "$ca_end"

chmod 644 "$work"/ca.pem "$work"/good.pem "$work"/wrong-name.pem "$work"/expired.pem \
  "$work"/codesign.pem "$work"/other-signer.pem "$work"/expired-signer.pem "$work"/timestamp.pem
for f in ca.pem good.pem good.key wrong-name.pem wrong-name.key expired.pem expired.key \
  codesign.pem codesign.key other-signer.pem other-signer.key expired-signer.pem \
  expired-signer.key timestamp.pem timestamp.key; do
  mv -f "$work/$f" "$out/$f"
done
