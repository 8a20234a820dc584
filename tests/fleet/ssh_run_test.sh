#!/bin/sh
# ssh_run_test.sh SCRIPT FLEET REPORT: run --scheduler ssh on test hosts
# reached over SSH (scripts/test-ssh), on a good day and a bad one: a line
# from each host named as the fleet named it, the report program copied and
# removed after, hostile report options that reach it byte for byte, two
# names of one machine, a report that hangs past the time limit, a run
# stopped for longer than a host waits for it, a stop, a connection lost,
# and hosts that refuse the connection, have another key or lack the
# report. After each run no process of it is left on a host.
# Without OpenSSH or root it is a skip, with the reason.
set -eu
script=$1
fleet=$2
report=$3
kind=ssh hosts=4
. "$(dirname "$0")/hosts_cluster.sh"

# The report program each host has at $cluster/hostfs/report misbehaves as
# the mode file says: hang on ssh1 or ssh2, or write its arguments, each
# ended by a NUL, to its TMPDIR.
for i in 1 2 3 4; do
    cat >"$cluster/hostfs.ssh$i/report" <<EOF
#!/bin/sh
case \$(cat "$dir/mode" 2>/dev/null).\$(hostname) in
hang.ssh1|hang.ssh2|stop.ssh2|cut.ssh2) exec sleep 600 ;;
args.*) printf '%s\0' "\$@" >"\$TMPDIR/args"; exec "$report" --json --opening 1212121 ;;
esac
exec "$report" "\$@"
EOF
    chmod +x "$cluster/hostfs.ssh$i/report"
done

. "$(dirname "$0")/run_expect.sh"

# fleet NAME ARGS...: the fleet over SSH, as a client of the hosts, with the
# ssh configuration $config, its outputs in NAME.out and NAME.err, its status
# in NAME.status.
config=$cluster/ssh_config
fleet() {
    name=$1
    shift
    status=0
    "$script" run "$cluster" sh -c 'echo $$ >"$1"; shift; exec "$@"' sh "$dir/$name.pid" \
        "$fleet" run --scheduler ssh --ssh-config "$config" \
        --output "$dir/$name.jsonl" "$@" >"$dir/$name.out" 2>"$dir/$name.err" || status=$?
    echo "$status" >"$dir/$name.status"
}

# nothingleft NAME HOST...: within a bound, no process of the run is left on
# the hosts, and no file in their TMPDIR but what the report wrote there.
nothingleft() {
    name=$1
    shift
    for host in "$@"; do
        for i in $(seq 100); do
            [ -z "$("$script" pids "$cluster" "$host")" ] && break
            sleep 0.1
        done
        left=$("$script" pids "$cluster" "$host")
        [ -z "$left" ] || fail "$name: left on $host: $(for p in $left; do tr '\0' ' ' </proc/$p/cmdline | cut -c1-80; echo; done)"
        [ -z "$(ls -A "$cluster/tmp.$host" | grep -v '^args$' || true)" ] ||
            fail "$name: left in $host's TMPDIR: $(ls -A "$cluster/tmp.$host")"
    done
}

# A good day: a line from each host, each named as the fleet named it.
fleet all --hosts 'ssh[1-3]' --report "$cluster/hostfs/report" -- --opening 1212121
expect all 0 "nodes: 3 reported, 0 failed" "^ssh1 " "^ssh3 " "no scheduler reserves these hosts"
for i in 1 2 3; do
    grep -q "\"scheduler\":{\"job_id\":null,\"node\":\"ssh$i\"" "$dir/all.jsonl" ||
        fail "all: no line of ssh$i names it"
done
nothingleft all ssh1 ssh2 ssh3

# A host reached by a name of the user's configuration (lab2 for ssh2) is
# named so, and a job script on it finds its limit by its own host name.
sed 's/^Host ssh\*$/Host ssh* lab*/' "$cluster/ssh_config" >"$dir/lab_config"
printf 'Host lab2\n    HostName %s\n' \
    "$(awk '$1 == "Host" { h = $2 } h == "ssh2" && $1 == "HostName" { print $2 }' "$cluster/ssh_config")" \
    >>"$dir/lab_config"
config=$dir/lab_config
fleet lab --hosts lab2,ssh3 --report "$cluster/hostfs/report" -- --opening 1212121
config=$cluster/ssh_config
expect lab 0 "^lab2 " "^ssh3 "
limits="limits --limit 1000 --reference ssh3 $dir/lab.jsonl"
# shellcheck disable=SC2086
want=$("$fleet" $limits --node lab2) || true
got=$("$script" run "$cluster" ssh -F "$dir/lab_config" -o BatchMode=yes lab2 \
    "limit=\$($fleet $limits --this-node) || exit 1; ulimit -t \"\$limit\" || exit 1; ulimit -t") || true
[ -n "$want" ] && [ "$got" = "$want" ] || fail "lab: the job script on lab2 held $got s, not ${want:-a limit}"

# The report program copied to each host, and gone from it after.
fleet copied --hosts ssh1,ssh4 --copy-report --report "$report" -- --opening 1212121
expect copied 0 "nodes: 2 reported, 0 failed"
nothingleft copied ssh1 ssh4

# Report options that a shell would read reach the report as they were given.
echo args >"$dir/mode"
fleet args --hosts ssh2 --report "$cluster/hostfs/report" -- "a b" "'" '"' '$(touch /x)' \
    '`id`' '\' "$(printf 'new\nline')" '*' ';' '&&' '' '-x' 'é'
expect args 0 "nodes: 1 reported"
printf '%s\0' --json "a b" "'" '"' '$(touch /x)' '`id`' '\' "$(printf 'new\nline')" '*' ';' \
    '&&' '' '-x' 'é' >"$dir/args.want"
cmp -s "$dir/args.want" "$cluster/tmp.ssh2/args" ||
    fail "args: the report was given $(od -c "$cluster/tmp.ssh2/args" | head -5)"
rm -f "$cluster/tmp.ssh2/args"

# Two names of one machine are said to be one.
echo >"$dir/mode"
"$script" twin "$cluster" ssh3 ssh1
fleet twins --hosts ssh1,ssh3 --report "$cluster/hostfs/report" -- --opening 1212121
expect twins 0 "same machine: ssh1, ssh3 are one machine"

# A report that hangs is ended on its host at the time limit. Beside it, a
# run stopped (SIGSTOP) for longer than a host waits for a word from it: the
# host ends the report, and the run, let go on, says why.
echo hang >"$dir/mode"
fleet paused --hosts ssh2 --report "$cluster/hostfs/report" -- --opening 1212121 &
(
    for i in $(seq 100); do
        [ -s "$dir/paused.pid" ] && [ -n "$("$script" pids "$cluster" ssh2)" ] && break
        sleep 0.1
    done
    kill -STOP "$(cat "$dir/paused.pid")"
    sleep 25
    kill -CONT "$(cat "$dir/paused.pid")"
) &
fleet hang --hosts ssh1,ssh3 --time-limit 1 --report "$cluster/hostfs/report" -- --opening 1212121
wait
expect hang 1 "failed: ssh1 .*timed out after 1 min (its report was ended on the host)" \
    "nodes: 1 reported, 1 failed"
expect paused 1 "failed: ssh2 .*its report was ended on the host, which had heard nothing from this run for 20 s"
nothingleft hang ssh1
nothingleft paused ssh2

# A stop ends the report on each host, and the fleet dies by the signal.
echo stop >"$dir/mode"
fleet stop --hosts 'ssh[1-3]' --report "$cluster/hostfs/report" -- --opening 1212121 &
for i in $(seq 100); do
    [ -s "$dir/stop.pid" ] && [ -n "$("$script" pids "$cluster" ssh2)" ] && break
    sleep 0.1
done
sleep 2
kill -TERM "$(cat "$dir/stop.pid")"
wait
expect stop 143 "stopped by signal 15; the reports left are ended (ssh2)"
nothingleft stop ssh1 ssh2 ssh3

# A connection lost mid-run: the host is named, and its report ends there.
echo cut >"$dir/mode"
fleet cut --hosts ssh1,ssh2 --report "$cluster/hostfs/report" -- --opening 1212121 &
for i in $(seq 100); do
    [ -n "$("$script" pids "$cluster" ssh2)" ] && break
    sleep 0.1
done
sleep 1
"$script" cut "$cluster" ssh2
wait
expect cut 1 "failed: ssh2 .*the connection was lost" "nodes: 1 reported, 1 failed"
"$script" mend "$cluster" ssh2
nothingleft cut ssh2

# A bad day: a host that refuses the connection, one with another host key,
# one without the report program; the others are summarised.
echo >"$dir/mode"
"$script" refuse "$cluster" ssh2
"$script" rekey "$cluster" ssh3
rm "$cluster/hostfs.ssh4/report"
fleet bad --hosts 'ssh[1-4]' --report "$cluster/hostfs/report" -- --opening 1212121
expect bad 1 "failed: ssh2 .*unreachable: ssh: connect to host .*Connection refused" \
    "failed: ssh3 .*its host key has changed" \
    "failed: ssh4 .*the report program .*hostfs/report is not there" \
    "nodes: 1 reported, 3 failed"
nothingleft bad ssh1 ssh3 ssh4
exit "$failed"
