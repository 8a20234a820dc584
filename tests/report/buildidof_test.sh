#!/bin/sh
# buildidof_test.sh REPORT PROGRAM...: REPORT --build-id-of reads from each
# PROGRAM's file the build id that readelf -n reads, without running it; a
# program without one, a file that is not a program and a missing one are
# failures, status 1, that say so.
set -u
report=$1
shift
fail=0
for program in "$@"; do
    want=$(readelf -n "$program" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p')
    got=$("$report" --build-id-of "$program" 2>&1)
    status=$?
    if [ -n "$want" ]; then
        [ "$status" -eq 0 ] && [ "$got" = "build id $want" ] ||
            { echo "FAIL: $program: status $status, '$got'; readelf says $want"; fail=1; }
    else
        [ "$status" -eq 1 ] && [ "$got" = "speedgauge-report: $program: it has no build id (linked without one)" ] ||
            { echo "FAIL: $program has no build id: status $status, '$got'"; fail=1; }
    fi
done
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
printf '#!/bin/sh\n' >"$dir/script"
head -c 100 "$1" >"$dir/cut"
mkfifo "$dir/fifo"  # with no writer: an open that waits for one would hang
for bad in "$dir/script:not an ELF program" "$dir/cut:its program headers are cut short" \
    "$dir/none:cannot open it: No such file or directory" "$dir/fifo:not a regular file" \
    "$dir:not a regular file"; do
    file=${bad%%:*}
    got=$(timeout 10 "$report" --build-id-of "$file" 2>&1)
    status=$?
    [ "$status" -eq 1 ] && [ "$got" = "speedgauge-report: $file: ${bad#*:}" ] ||
        { echo "FAIL: $file: status $status, '$got'"; fail=1; }
done
[ "$fail" -eq 0 ] && echo "ok: the build ids read from the files are readelf's"
exit "$fail"
