#!/usr/bin/env bash
# Compares the simulated machine's profile writes and code-page characters
# with the Win32 API's under Wine: tests/wine/profile_probe.cpp built once
# natively (our implementations) and once with the x86_64 MinGW toolchain
# (WritePrivateProfileStringA, GetStringTypeA, CharUpperBuffA,
# CharLowerBuffA), run on the same inputs, their output compared line by
# line, for each single-byte Windows code page.
#
# Known differences are reported but do not fail the run:
#  - Wine writes a profile back from what it parsed, so it drops blank
#    lines, trims spaces around names and turns LF line ends into CR LF;
#    Windows edits the file in place, which the simulation does.
#  - Wine's CharUpperBuffA gives a best-fit ASCII letter (or "?") for a
#    letter whose capital the code page lacks; the simulation keeps it.
#
# Usage: wine-profile-probe.sh [CODE_PAGE ...]   (default: 874 1250-1258)
# Needs g++, g++-mingw-w64-x86-64-posix and wine64 (scripts/install-deps.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
wine=${WINE:-/usr/lib/wine/wine64}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ $# -gt 0 ]; then pages=("$@"); else pages=(874 1250 1251 1252 1253 1254 1255 1256 1257 1258); fi

locale_of() {
  case "$1" in
    874) echo th_TH ;; 1250) echo pl_PL ;; 1251) echo ru_RU ;; 1252) echo en_US ;;
    1253) echo el_GR ;; 1254) echo tr_TR ;; 1255) echo he_IL ;; 1256) echo ar_SA ;;
    1257) echo lt_LT ;; 1258) echo vi_VN ;;
    *) echo "wine-profile-probe: no locale known for code page $1" >&2; exit 2 ;;
  esac
}

echo "wine-profile-probe: building the probe"
g++ -std=c++20 -O1 -I"$root" "$root/tests/wine/profile_probe.cpp" \
  "$root/platform/host/profile_text.cpp" "$root/platform/host/locale_table.cpp" \
  "$root/platform/host/codepage.cpp" -o "$work/probe-native"
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static "$root/tests/wine/profile_probe.cpp" \
  -o "$work/probe.exe"

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
echo "wine-profile-probe: making a Wine prefix"
"$wine" wineboot -i >/dev/null 2>&1 || true

known_profile=" other-sections spaces-around-names line-feeds-only blank-lines-before-next-section "
passed=0 failed=0 known=0
for page in "${pages[@]}"; do
  lang=$(locale_of "$page").UTF-8
  LANG=$lang LC_ALL=$lang timeout 120 "$wine" "$work/probe.exe" 2>/dev/null | tr -d '\r' >"$work/wine.txt"
  "$work/probe-native" "$page" >"$work/ours.txt"
  got=$(sed -n 's/^code-page //p' "$work/wine.txt")
  if [ "$got" != "$page" ]; then
    echo "FAIL code page $page: Wine ran with code page '${got}'"
    failed=$((failed + 1))
    continue
  fi
  # Profiles do not depend on the code page: compared once.
  if [ "$page" = "${pages[0]}" ]; then
    while IFS= read -r line; do
      name=${line#profile }; name=${name%%:*}
      theirs=$(grep -F "profile $name: " "$work/wine.txt" || true)
      if [ "$line" = "$theirs" ]; then
        passed=$((passed + 1))
      elif [[ "$known_profile" == *" $name "* ]]; then
        known=$((known + 1))
        echo "known profile $name"
        echo "  wine: ${theirs#*: }"
        echo "  ours: ${line#*: }"
      else
        failed=$((failed + 1))
        echo "FAIL profile $name"
        echo "  wine: ${theirs#*: }"
        echo "  ours: ${line#*: }"
      fi
    done < <(grep '^profile ' "$work/ours.txt")
  fi
  # byte XX types TTTT upper UU lower LL
  while read -r verdict text; do
    case "$verdict" in
      same) passed=$((passed + 1)) ;;
      known) known=$((known + 1)); echo "known code page $page $text" ;;
      *) failed=$((failed + 1)); echo "FAIL code page $page $text" ;;
    esac
  done < <(paste -d' ' <(grep '^byte ' "$work/wine.txt") <(grep '^byte ' "$work/ours.txt") | awk '
    {
      if ($0 == "") next
      if ($4 == $12 && $6 == $14 && $8 == $16) { print "same"; next }
      best_fit = $4 == $12 && $8 == $16 && $14 == $2 && $2 >= "80" && ($6 == "3F" || ($6 >= "41" && $6 <= "5A"))
      printf "%s byte %s: wine types %s upper %s lower %s, ours types %s upper %s lower %s\n",
             best_fit ? "known" : "differs", $2, $4, $6, $8, $12, $14, $16
    }')
done
echo "wine-profile-probe: $known known differences"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
