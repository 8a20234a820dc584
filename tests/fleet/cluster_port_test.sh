#!/bin/sh
# cluster_port_test.sh TEST_CLUSTER PORT: a port of the block that PORT
# begins is held by another process: the test cluster starts on the next
# free ports, says which, and runs a job there.
set -u
script=$1
port=$2
# python3 holds the port.
needs=python3
kind=port-cluster
. "$(dirname "$0")/cluster_needs.sh"
held=$((port + 2))
python3 -c 'import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()
open(sys.argv[2], "w").close()
time.sleep(120)' "$held" "$dir/held" 2>"$dir/holder" &
holder=$!
trap '"$script" remove "$dir/cluster" >/dev/null 2>&1; kill $holder 2>/dev/null; rm -rf "$dir"' EXIT
i=0
while [ ! -e "$dir/held" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -e "$dir/held" ] || skip "port $held cannot be held here: $(tail -n 1 "$dir/holder")"
fail() {
    echo "FAIL: $*"
    cat "$dir/err" "$dir/srun" 2>/dev/null
    exit 1
}
TEST_CLUSTER_PORT=$port "$script" start "$dir/cluster" >"$dir/out" 2>"$dir/err" ||
    fail "the start failed with status $?"
got=$(sed -n 's/^SlurmctldPort=//p' "$dir/cluster/slurm.conf")
[ "$got" -gt "$held" ] || fail "the controller's port is $got, not one after $held"
grep -q "ports $port to $((port + 3)) are taken: using $got to $((got + 3))" "$dir/err" ||
    fail "the start does not say which ports it took"
SLURM_CONF=$dir/cluster/slurm.conf timeout 30 srun -N 3 true >"$dir/srun" 2>&1 ||
    fail "the cluster started, but srun -N 3 failed"
echo "port $held held, the cluster took $got to $((got + 3)) and ran a job"
