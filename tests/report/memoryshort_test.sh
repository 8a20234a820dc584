#!/bin/sh
# memoryshort_test.sh PROGRAM: copies that MemAvailable cannot hold are a
# failure of the run, status 1 and the figures, not a usage error. The
# report is shown a /proc/meminfo of 1000 kB in a namespace of its own;
# where user namespaces are not allowed, the test is skipped.
set -u
program=$1
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
printf 'MemTotal:       2000 kB\nMemAvailable:       1000 kB\n' >"$dir/meminfo"
if ! unshare --user --map-root-user --mount sh -c \
    'mount --bind "$1" /proc/meminfo && grep -q "^MemAvailable: *1000 kB" /proc/meminfo' \
    sh "$dir/meminfo" 2>/dev/null; then
    echo "skipped: no user and mount namespace to show a small /proc/meminfo"
    exit 77
fi
unshare --user --map-root-user --mount sh -c \
    'mount --bind "$1" /proc/meminfo && exec "$2" --copies 1' \
    sh "$dir/meminfo" "$program" >"$dir/out" 2>"$dir/err"
status=$?
want="speedgauge-report: --copies: 1 copy needs 74837160 bytes of memory, and 1024000 bytes are available (MemAvailable)"
[ "$status" -eq 1 ] || { echo "FAIL: status $status, not 1"; cat "$dir/err"; exit 1; }
[ ! -s "$dir/out" ] || { echo "FAIL: it wrote on standard output"; exit 1; }
[ "$(cat "$dir/err")" = "$want" ] || { echo "FAIL: it said:"; cat "$dir/err"; exit 1; }
echo "ok: $want"
