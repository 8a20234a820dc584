#!/bin/sh
# cluster_leftover_test.sh TEST_CLUSTER: a job step that nothing of Slurm
# can end, its slurmstepd stopped (SIGSTOP) with its task running, outlives
# the cancel and the daemons. stop ends the step and every process of its
# session, whatever folder it works in, names what it ended, and fails.
set -u
script=$1
needs="srun pgrep"
kind=leftover-cluster
. "$(dirname "$0")/cluster_needs.sh"
trap '"$script" remove "$dir/cluster" >/dev/null 2>&1; rm -rf "$dir"' EXIT
fail() {
    echo "FAIL: $*"
    cat "$dir/err" "$dir/stop" 2>/dev/null
    exit 1
}
"$script" start "$dir/cluster" 1 >"$dir/out" 2>"$dir/err" || fail "the start failed with status $?"
export SLURM_CONF="$dir/cluster/slurm.conf"
# The task: a shell with a child, in the step's session.
srun -N 1 sh -c 'sleep 300 & exec sleep 301' </dev/null >/dev/null 2>&1 &
srun=$!
step=""
i=0
while [ -z "$step" ] && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
    for pid in $(pgrep -x slurmstepd); do
        case $(readlink "/proc/$pid/cwd") in "$dir"/cluster/*) step=$pid ;; esac
    done
done
[ -n "$step" ] || fail "no slurmstepd of the cluster's started"
read -r stat <"/proc/$step/stat"
stat=${stat##*) }
# shellcheck disable=SC2086
set -- $stat
session=$4
i=0
until [ "$(ps -o pid= -s "$session" | wc -l)" -ge 3 ] || [ $i -ge 100 ]; do
    sleep 0.1
    i=$((i + 1))
done
kill -STOP "$step"
kill -KILL "$srun" 2>/dev/null
wait "$srun" 2>/dev/null
status=0
"$script" stop "$dir/cluster" >"$dir/stop" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "stop ended with status $status, not 1, with a step left"
grep -q "left running: $step slurmstepd" "$dir/stop" || fail "stop did not name the slurmstepd $step"
left=$(ps -o pid=,stat=,args= -s "$session" | awk '$2 !~ /^Z/')
[ -z "$left" ] || fail "left running in the step's session $session: $left"
echo "stop ended the step $step and its session $session, and said so:"
cat "$dir/stop"
