#!/bin/sh
# cluster_start_test.sh TEST_CLUSTER: a daemon that dies at start ends the
# start of a test cluster with status 1 and the daemon's fatal: line, long
# before the start's own bound, and nothing of the cluster is left running.
set -u
script=$1
needs=unshare
kind=dying-cluster
. "$(dirname "$0")/cluster_needs.sh"
trap 'TEST_CLUSTER_PORT=17000 "$script" remove "$dir/cluster" >/dev/null 2>&1; rm -rf "$dir"' EXIT
unshare --net true 2>/dev/null || skip "no network namespace can be made here"
start=$(date +%s)
# A namespace of its own has its own ports, so that any will do.
unshare --net env TEST_CLUSTER_PORT=17000 "$script" start "$dir/cluster" >"$dir/out" 2>"$dir/err"
status=$?
took=$(($(date +%s) - start))
fail() {
    echo "FAIL: $*"
    cat "$dir/err"
    exit 1
}
[ "$status" -eq 1 ] || fail "status $status, not 1"
grep -q 'test-cluster: slurmctld died at start: .*fatal: .*Address family not supported by protocol' \
    "$dir/err" || fail "no fatal: line of the controller"
# The controller retries its address for half a minute before it gives up.
[ "$took" -lt 55 ] || fail "took $took s, as long as the start's bound"
for p in /proc/[0-9]*; do
    if tr '\0' ' ' <"$p/cmdline" 2>/dev/null | grep -q "$dir/cluster/"; then
        fail "left running: $(tr '\0' ' ' <"$p/cmdline")"
    fi
done
echo "the start failed in $took s, naming the controller's fatal: line"
