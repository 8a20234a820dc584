#!/bin/sh
# cluster_fixture_start.sh TEST_CLUSTER PLACE: the tests' start of a test
# cluster, in a folder of its own made by mktemp in the temporary folder (munged, which
# runs as munge, must reach it), whose path it leaves in the file PLACE for
# the tests and the stop; test-cluster's fixture-start does the rest.
set -u
script=$1
place=$2
parent=$(mktemp -d -t speedgauge-test-cluster.XXXXXX) || { echo "FAIL: mktemp failed"; exit 1; }
chmod 755 "$parent"
printf '%s\n' "$parent/cluster" >"$place" || { rmdir "$parent"; echo "FAIL: cannot write $place"; exit 1; }
exec "$script" fixture-start "$parent/cluster"
