# run_expect.sh, sourced by the tests of run on a test cluster: fail and
# expect, which hold the outputs of a run NAME, kept as $dir/NAME.out,
# $dir/NAME.err and $dir/NAME.status, against what it should have said.
failed=0

# fail WHAT: the test has failed, and says what.
fail() {
    echo "FAILED: $*"
    failed=1
}

# expect NAME STATUS PATTERN...: the run ended with STATUS, and its
# standard output and error hold each pattern.
expect() {
    name=$1
    want=$2
    shift 2
    got=$(cat "$dir/$name.status")
    [ "$got" = "$want" ] || fail "$name: status $got, not $want"
    for pattern in "$@"; do
        cat "$dir/$name.out" "$dir/$name.err" | grep -q -- "$pattern" ||
            fail "$name: no line says: $pattern"
    done
    if [ "$failed" -ne 0 ]; then
        echo "--- $name: standard output"; cat "$dir/$name.out"
        echo "--- $name: standard error"; cat "$dir/$name.err"
    fi
}
