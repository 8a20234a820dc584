#!/bin/sh
# gridengine_run_test.sh SCRIPT FLEET REPORT: run --scheduler gridengine on a
# test Grid Engine of three hosts, on a good day and a bad one: a host
# disabled, a task that gives no line, a job that waits past --wait, a stop
# by SIGTERM, a SIGKILL, and a qmaster that cannot be reached. Without Grid
# Engine or root it is a skip, with the reason.
set -eu
script=$1
fleet=$2
report=$3
bin=/usr/lib/gridengine
kind=gridengine hosts=3
. "$(dirname "$0")/hosts_cluster.sh"

# The report program misbehaves on a host as the file mode says: fail (no
# line, status 3) or hang.
cat >"$dir/report" <<EOF
#!/bin/sh
case \$(cat "$dir/mode" 2>/dev/null).\$(hostname) in
fail.ge2) echo 'made to fail on ge2' >&2; exit 3 ;;
hang.ge1) exec sleep 600 ;;
esac
exec "$report" "\$@"
EOF
chmod +x "$dir/report"

client() {
    "$script" run "$cluster" "$@"
}

. "$(dirname "$0")/run_expect.sh"

# fleet NAME ARGS...: run as a client of the cluster, its outputs in
# NAME.out and NAME.err, its status in NAME.status.
fleet() {
    name=$1
    shift
    status=0
    client sh -c 'echo $$ >"$1"; shift; exec env PATH="$0:$PATH" "$@"' "$bin" "$dir/$name.pid" \
        "$fleet" run --scheduler gridengine --report "$dir/report" --output "$dir/$name.jsonl" \
        "$@" -- --opening 1212121 >"$dir/$name.out" 2>"$dir/$name.err" || status=$?
    echo "$status" >"$dir/$name.status"
}

# killwhilerunning NAME SIGNAL: a run of every host, sent SIGNAL while the
# task of ge1 hangs and the others have given their lines.
killwhilerunning() {
    fleet "$1" --all &
    for i in $(seq 100); do
        [ -s "$dir/$1.pid" ] && client "$bin/qstat" | grep -q ' r ' && break
        sleep 0.1
    done
    sleep 2
    kill -"$2" "$(cat "$dir/$1.pid")"
    wait
}

nojobs() {
    # Every wait has a bound: a deleted job leaves within seconds.
    for i in $(seq 100); do
        [ -n "$(client "$bin/qstat" -u '*')" ] || return 0
        sleep 0.1
    done
    fail "$1: jobs left: $(client "$bin/qstat" -u '*')"
}

# A good day: a line from each host, whole, and the summary; the tasks'
# files are gone.
fleet all --all
expect all 0 "nodes: 3 reported, 0 failed"
[ "$(grep -c '"format_version"' "$dir/all.jsonl")" -eq 3 ] || fail "all: not 3 reports in the raw file"
[ ! -e "$dir/all.jsonl.tasks" ] || fail "all: the tasks' files are left"

# A bad day: ge3 disabled, and the task of ge2 gives no line.
echo fail >"$dir/mode"
client "$bin/qmod" -d all.q@ge3 >/dev/null
fleet bad --all
client "$bin/qmod" -e all.q@ge3 >/dev/null
expect bad 1 "not calibrated: ge3 disabled" \
    "failed: ge2 .*Exited with exit code 3; it said: made to fail on ge2" \
    "nodes: 1 reported, 1 failed, 1 not calibrated"
nojobs bad

# A job that waits past --wait is deleted and said, and the hosts that ran
# are summarised.
echo >"$dir/mode"
client "$bin/qsub" -b y -q all.q@ge1 -o /dev/null -j y -N occupant /bin/sleep 300 >/dev/null
for i in $(seq 100); do
    client "$bin/qstat" | grep -q ' occupant .* r ' && break
    sleep 0.1
done
fleet wait --hosts ge1,ge2 --wait 0.05
expect wait 1 "gave up after waiting 0.05 min for 1 job to start; it is deleted" \
    "failed: ge1 .*never started: it waited 0.05 min (--wait)" "nodes: 1 reported, 1 failed"
client "$bin/qdel" -u '*' >/dev/null 2>&1 || true
nojobs wait

# A stop: SIGTERM while ge1's task hangs deletes the job, and the fleet dies
# by the signal, the lines so far kept.
echo hang >"$dir/mode"
killwhilerunning stop TERM
expect stop 143 "stopped by signal 15; the jobs left are deleted"
[ "$(grep -c '"format_version"' "$dir/stop.jsonl")" -eq 2 ] || fail "stop: the 2 lines that came are not kept"
nojobs stop

# Killed outright (SIGKILL), the fleet leaves no job behind either: the
# watchdog it left deletes them.
killwhilerunning killed KILL
expect killed 137
nojobs killed

# A qmaster that cannot be reached is said, and nothing is run.
client "$bin/qconf" -km >/dev/null 2>&1
for i in $(seq 100); do
    client "$bin/qstat" >/dev/null 2>&1 || break
    sleep 0.1
done
fleet unreachable --all
expect unreachable 1 "the qmaster cannot be reached"
[ ! -e "$dir/unreachable.jsonl" ] || fail "unreachable: a raw file is made"
exit "$failed"
