#!/bin/sh
# cluster_stop_test.sh TEST_CLUSTER DIR: stops, then removes the test cluster
# in DIR, as the tests' cleanup, while processes that are none of the
# cluster's name DIR on their command lines: this script itself, the caller of
# the stop, and a reader of its log (tail -F). The stop must end the cluster
# and leave them running.
set -u
script=$1
dir=$2
tail -F "$dir/log/slurmctld.log" >/dev/null 2>&1 </dev/null &
bystander=$!
trap 'kill "$bystander" 2>/dev/null' EXIT
status=0
"$script" stop "$dir" || { echo "FAIL: test-cluster stop $dir: status $?"; exit 1; }
"$script" remove "$dir" || status=$?
if ! kill -0 "$bystander" 2>/dev/null; then
    echo "FAIL: the stop ended a process that only named $dir"
    exit 1
fi
[ "$status" -eq 0 ] || { echo "FAIL: test-cluster remove $dir: status $status"; exit 1; }
[ ! -e "$dir" ] || { echo "FAIL: $dir is still there"; exit 1; }
echo "the cluster is removed; the processes naming $dir run on"
