#!/bin/sh
# test_skips_test.sh TEST-SKIPS: the failure and skip lines of a JUnit file
# as ctest writes it, with a test of each kind: passed, failed, skipped by
# GoogleTest (two for one reason, which share a line), skipped with status 77
# after a line or without one, and a reason that holds XML entities and a
# control character.
set -u
skips=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
esc=$(printf '\033')

cat >"$scratch/junit.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="6" failures="1" disabled="0" skipped="4" hostname="" time="0" timestamp="2026-12-24T21:58:01" >
	<testcase name="Passes.Quietly" classname="Passes.Quietly" time="0.01" status="run">
		<system-out>[ RUN      ] Passes.Quietly
[       OK ] Passes.Quietly (0 ms)
</system-out>
	</testcase>
	<testcase name="Slurm.NeedsRoot" classname="Slurm.NeedsRoot" time="0.01" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>Running main() from gtest_main.cc
[ RUN      ] Slurm.NeedsRoot
/src/tests/fleet/slurm_test.cpp:32: Skipped
skipped: the test cluster needs root (its daemons run as root and &quot;munge&quot;)
[  SKIPPED ] Slurm.NeedsRoot (0 ms)
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] Slurm.NeedsRoot
</system-out>
	</testcase>
	<testcase name="Slurm.AlsoNeedsRoot" classname="Slurm.AlsoNeedsRoot" time="0.01" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>[ RUN      ] Slurm.AlsoNeedsRoot
/src/tests/fleet/slurm_test.cpp:32: Skipped
skipped: the test cluster needs root (its daemons run as root and &quot;munge&quot;)
[  SKIPPED ] Slurm.AlsoNeedsRoot (0 ms)
</system-out>
	</testcase>
	<testcase name="package.install" classname="package.install" time="0.02" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>SKIP (install): installing a package takes root &amp; a dpkg &lt;that takes i386&gt;
</system-out>
	</testcase>
	<testcase name="Fails.Loudly" classname="Fails.Loudly" time="0.01" status="fail">
		<failure message="Failed"/>
		<system-out>SKIP (x): not a skip
FAIL: the answer was 41
</system-out>
	</testcase>
	<testcase name="cluster.start" classname="cluster.start" time="0.01" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>test-cluster: starting
test-cluster: needs root: a host ${esc}[31mname

</system-out>
	</testcase>
	<testcase name="Says.Nothing" classname="Says.Nothing" time="0.01" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out></system-out>
	</testcase>
</testsuite>
XML

cat >"$scratch/want" <<'EOF2'
ctest failed 1 test:
  Fails.Loudly: FAIL: the answer was 41
ctest skipped 5 tests, and why:
  Slurm.NeedsRoot, Slurm.AlsoNeedsRoot: the test cluster needs root (its daemons run as root and "munge")
  package.install: installing a package takes root & a dpkg <that takes i386>
  cluster.start: test-cluster: needs root: a host \x1b[31mname
  Says.Nothing: it gave no reason (SKIP_RETURN_CODE=77)
EOF2
sh "$skips" "$scratch/junit.xml" >"$scratch/got" || { echo "FAIL: test-skips failed"; exit 1; }
diff "$scratch/want" "$scratch/got" || { echo "FAIL: other skip lines (diff above)"; exit 1; }

# A run without skips says so.
grep -v 'SKIPPED\|<skipped\|status="fail"' "$scratch/junit.xml" >"$scratch/none.xml"
[ "$(sh "$skips" "$scratch/none.xml")" = "ctest skipped no test" ] ||
    { echo "FAIL: a run without skips: $(sh "$skips" "$scratch/none.xml")"; exit 1; }
echo "ok: the failure and skip lines"
