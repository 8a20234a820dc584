#!/bin/sh
# buildid_test.sh PROGRAM [none]: the build id that PROGRAM --version prints,
# read from its notes in memory, is the one readelf -n reads from its file;
# with "none", PROGRAM has no build id and says it is unknown.
set -u
program=$1
want=$(readelf -n "$program" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p')
got=$("$program" --version | sed -n 's/^build id //p')
if [ "${2:-}" = none ]; then
    [ -z "$want" ] || { echo "FAIL: $program has a build id, $want"; exit 1; }
    want=unknown
fi
[ -n "$want" ] || { echo "FAIL: readelf finds no build id in $program"; exit 1; }
[ "$got" = "$want" ] || { echo "FAIL: $program says build id '$got', readelf says '$want'"; exit 1; }
echo "ok: build id $got"
