# Sourced by the tests of the test hosts in namespaces, with script set to
# their script (scripts/test-gridengine, scripts/test-ssh), kind to its
# name and hosts to their count: starts them in a new folder, dir, their
# cluster under cluster, and stops them at the test's end, a timed out
# test's too. Where they cannot start (no root, a package or a piece of the
# machine missing) the test is a skip (77), with the reason.
dir=$(mktemp -d "${TMPDIR:-/tmp}/speedgauge-test-$kind.XXXXXX")
cluster=$dir/cluster
trap '"$script" stop "$cluster" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
status=0
"$script" start "$cluster" "$hosts" >"$dir/start.log" 2>&1 || status=$?
if [ "$status" -eq 77 ]; then
    echo "skipped: $(tail -n 1 "$dir/start.log")"
    exit 77
fi
[ "$status" -eq 0 ] || { cat "$dir/start.log"; exit 1; }
