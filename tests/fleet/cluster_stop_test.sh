#!/bin/sh
# cluster_stop_test.sh TEST_CLUSTER PLACE: stops, then removes the test
# cluster in DIR, the folder that the file PLACE names
# (cluster_fixture_start.sh), as the tests' cleanup, while processes that
# are none of the cluster's name DIR on their command lines: this script
# itself, the caller of the stop, and a reader of its log (tail -F). The
# stop must end the cluster and leave them running. The folder that
# cluster_fixture_start.sh made for DIR goes too.
set -u
script=$1
place=$2
dir=$(cat "$place" 2>/dev/null) || { echo "no test cluster was started: $place is missing"; exit 0; }
rm -f "$place"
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
rmdir "$(dirname "$dir")" || { echo "FAIL: the folder of $dir cannot be removed"; exit 1; }
echo "the cluster is removed; the processes naming $dir run on"
