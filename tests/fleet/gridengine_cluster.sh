# Sourced by the tests of the test Grid Engine, with script set to
# scripts/test-gridengine: starts a cluster of three hosts in a new folder,
# dir, its cluster under cluster, and stops it at the test's end, a timed
# out test's too. Without Grid Engine or root the test is a skip (77), with
# the reason.
bin=/usr/lib/gridengine
dir=$(mktemp -d "${TMPDIR:-/tmp}/speedgauge-test-gridengine.XXXXXX")
cluster=$dir/cluster
trap '"$script" stop "$cluster" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
status=0
"$script" start "$cluster" 3 >"$dir/start.log" 2>&1 || status=$?
if [ "$status" -eq 77 ]; then
    echo "skipped: $(tail -n 1 "$dir/start.log")"
    exit 77
fi
[ "$status" -eq 0 ] || { cat "$dir/start.log"; exit 1; }
