#!/bin/sh
# End-to-end checks of a built program: program_test.sh BINARY CASE [PROGRAM]
# With PROGRAM, BINARY is a loader that runs it (tests/macos/macho_loader).
set -u
binary=$1
check=$2
program=${3:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
out=$scratch/out
err=$scratch/err
line='^You can run your solver for [1-9][0-9]* seconds$'

fail() {
    echo "FAIL ($check): $*"
    echo "--- stdout"; cat "$out" 2>/dev/null
    echo "--- stderr"; cat "$err" 2>/dev/null
    exit 1
}

# run ARG...: runs the program with the arguments.
run() {
    if [ -n "$program" ]; then
        "$binary" "$program" "$@"
    else
        "$binary" "$@"
    fi
}

# one_line checks for exactly one allowance line, nothing on stderr, status 0.
one_line() {
    status=$1
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
    [ "$(wc -l < "$out")" -eq 1 ] || fail "expected exactly one line"
    grep -Eq "$line" "$out" || fail "the line does not read as expected"
    [ "$(tail -c 1 "$out" | od -An -c | tr -d ' ')" = '\n' ] || fail "no newline at the end"
    [ ! -s "$err" ] || fail "unexpected output on stderr"
}

case $check in
line)
    run > "$out" 2> "$err" < /dev/null
    one_line $?
    ;;
arguments)
    run --help -v 13333111 '' > "$out" 2> "$err" < /dev/null
    one_line $?
    ;;
full-output)
    run > /dev/full 2> "$err" < /dev/null
    status=$?
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    grep -qx 'speedgauge: cannot write the result: No space left on device' "$err" ||
        fail "no message naming the write error"
    ;;
closed-pipe)
    # The reader has gone long before the line is written.
    { run 2> "$err" < /dev/null; echo $? > "$scratch/status"; } | true
    status=$(cat "$scratch/status")
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    grep -qx 'speedgauge: cannot write the result: Broken pipe' "$err" ||
        fail "no message naming the write error"
    ;;
no-memory)
    # Room to start, but not for the 66 MB table.
    (ulimit -v 40000 && run) > "$out" 2> "$err" < /dev/null
    status=$?
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    [ ! -s "$out" ] || fail "printed something on stdout"
    grep -qx 'speedgauge: cannot allocate 66448552 bytes for the transposition table' "$err" ||
        fail "no message naming the allocation"
    ;;
static-i386 | static-program)
    # The deliverable as measured: a 32-bit x86 program loaded at a fixed
    # address, needing nothing at run time, and for a program that solves,
    # its search compiled position-dependent (no PC thunk at the entry of ab).
    readelf -h "$binary" > "$out" 2> "$err" || fail "readelf failed"
    grep -q 'Class: *ELF32' "$out" || fail "not a 32-bit ELF"
    grep -q 'Machine: *Intel 80386' "$out" || fail "not for x86"
    grep -q 'Type: *EXEC' "$out" || fail "not a position-dependent executable"
    readelf -lW "$binary" > "$out" 2> "$err" || fail "readelf failed"
    ! grep -q 'INTERP' "$out" || fail "has a program interpreter: not statically linked"
    readelf -dW "$binary" > "$out" 2> "$err"
    ! grep -q 'NEEDED' "$out" || fail "needs shared libraries"
    [ "$check" = static-i386 ] || { echo "ok: $check"; exit 0; }
    objdump -d --no-show-raw-insn --disassemble=_ZN10speedgauge2abEii "$binary" > "$out" 2> "$err" ||
        fail "objdump failed"
    grep -q 'call' "$out" || fail "no code of ab found"
    ! grep -q 'get_pc_thunk' "$out" || fail "ab is compiled position-independent"
    ;;
*)
    echo "unknown check $check"
    exit 2
    ;;
esac
echo "ok: $check"
