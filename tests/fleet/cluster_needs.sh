# cluster_needs.sh, read by the shell tests of the test cluster: skip TEXT
# skips the test with that reason, and the test is skipped at once without
# root or slurmctld, without each program $needs names, and where slurmd
# cannot start (no cgroup file system). It makes $dir,
# speedgauge-$kind.XXXXXX in the temporary folder, for the cluster.
skip() {
    echo "skipped: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "the test cluster needs root"
[ -x /usr/sbin/slurmctld ] || command -v slurmctld >/dev/null || skip "no slurmctld"
for need in $needs; do
    command -v "$need" >/dev/null || skip "no $need"
done
why=$(sh "$(dirname "$script")/machine-check" cgroup) || skip "slurmd cannot start here: $why"
# munged runs as munge, which must reach the folder.
dir=$(mktemp -d -t "speedgauge-$kind.XXXXXX") || { echo "FAIL: mktemp failed"; exit 1; }
chmod 755 "$dir"
