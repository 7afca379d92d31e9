#!/bin/sh
# Reads the QR code in each picture of a pairing code (name.pgm: a code as encoded, or a screenshot of the
# pairing window) with zbarimg and checks that it gives back the URI it was made from (name.uri), byte for byte,
# and nothing else.
# Usage: scan_pairing_shots.sh ZBARIMG SHOT-FOLDER
zbarimg=$1
dir=$2
set -- "$dir"/*.uri
if [ ! -e "$1" ]; then
  echo "no screenshots in $dir"
  exit 1
fi
status=0
for uri in "$@"; do
  shot=${uri%.uri}.pgm
  decoded=${uri%.uri}.decoded
  expected=${uri%.uri}.expected
  # --raw: the symbol's bytes as they are, one line per symbol.
  if ! "$zbarimg" --quiet --raw --nodbus -Sdisable -Sqrcode.enable "$shot" >"$decoded"; then
    echo "FAIL $shot: no QR code found"
    status=1
    continue
  fi
  { cat "$uri"; printf '\n'; } >"$expected"
  if cmp -s "$expected" "$decoded"; then
    echo "ok   $shot: $(cat "$uri")"
  else
    echo "FAIL $shot: decoded"
    cat "$decoded"
    echo "expected"
    cat "$expected"
    status=1
  fi
done
exit $status
