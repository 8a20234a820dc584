# cluster_needs.sh, read by the shell tests of the test cluster: skip TEXT
# skips the test with that reason, and the test is skipped at once without
# root or slurmctld, and without each program $needs names. It makes $dir,
# /tmp/speedgauge-$kind.XXXXXX, for the cluster.
skip() {
    echo "skipped: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "the test cluster needs root"
[ -x /usr/sbin/slurmctld ] || command -v slurmctld >/dev/null || skip "no slurmctld"
for need in $needs; do
    command -v "$need" >/dev/null || skip "no $need"
done
# munged runs as munge, which must reach the folder.
dir=$(mktemp -d "/tmp/speedgauge-$kind.XXXXXX") || { echo "FAIL: mktemp failed"; exit 1; }
chmod 755 "$dir"
