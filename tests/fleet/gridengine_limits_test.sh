#!/bin/sh
# gridengine_limits_test.sh SCRIPT FLEET MAKELINES: the qconf lines of
# limits --sge, applied on a test Grid Engine of three hosts, end a
# CPU-bound stand-in on each host at its own limit, within a second, by
# Grid Engine's own accounting of the job's rusage. The calibration gives the hosts figures of
# 1000, 1500 and 2000 ms, and 2 s on ge1 makes their limits 2, 3 and 4 s.
# Without Grid Engine or root it is a skip, with the reason.
set -eu
script=$1
fleet=$2
makelines=$3
bin=/usr/lib/gridengine
kind=gridengine hosts=3
. "$(dirname "$0")/hosts_cluster.sh"

"$makelines" ge1 M1 1000 true ge2 M2 1500 true ge3 M3 2000 true >"$dir/cal.jsonl"
"$fleet" limits --sge --limit 2 --reference ge1 "$dir/cal.jsonl" >"$dir/sge"
grep '^qconf -mattr queue h_cpu ' "$dir/sge" >"$dir/lines"
[ "$(wc -l <"$dir/lines")" -eq 3 ] || { echo "not one qconf line a host:"; cat "$dir/sge"; exit 1; }
while read -r command arguments; do
    # shellcheck disable=SC2086 # the line's words, as an administrator types them
    "$script" run "$cluster" "$bin/$command" $arguments >/dev/null 2>&1
done <"$dir/lines"

printf '#!/bin/sh\nsh -c "while :; do :; done" &\nwait $!\necho "ended $?"\n' >"$dir/standin"
for host in ge1 ge2 ge3; do
    "$script" run "$cluster" "$bin/qsub" -l "h=$host" -o "$dir/out-$host" -j y -N "standin-$host" \
        "$dir/standin" >/dev/null
done
# Every wait has a bound: the stand-ins use 9 s of CPU in all.
for i in $(seq 600); do
    [ -n "$("$script" run "$cluster" "$bin/qstat" -u '*')" ] || break
    sleep 0.1
done
[ -z "$("$script" run "$cluster" "$bin/qstat" -u '*')" ] || { echo "the stand-ins still run after 60 s"; exit 1; }

failed=0
for limit in 2:ge1 3:ge2 4:ge3; do
    seconds=${limit%%:*}
    host=${limit#*:}
    grep -q '^ended 137$' "$dir/out-$host" || { echo "$host: the stand-in was not killed:"; cat "$dir/out-$host"; failed=1; }
    # The accounting is flushed every second; wait for the job's record.
    cpu=""
    for i in $(seq 50); do
        # The rusage of the job's processes, as the kernel counted them at
        # their end; Grid Engine's "cpu" is sampled, and misses the last
        # seconds of a busy machine.
        cpu=$("$script" run "$cluster" "$bin/qacct" -j "standin-$host" 2>/dev/null |
            awk '$1 == "ru_utime" || $1 == "ru_stime" { sub(/s$/, "", $2); t += $2; n++ }
                 END { if (n == 2) printf "%.3f\n", t }')
        [ -z "$cpu" ] || break
        sleep 0.1
    done
    echo "$host: h_cpu $seconds s, the stand-in ended at $cpu s of CPU time"
    awk -v c="$cpu" -v l="$seconds" 'BEGIN { exit !(c != "" && c >= l - 1 && c <= l + 1) }' ||
        { echo "$host: not within a second of its limit"; failed=1; }
done
exit "$failed"
