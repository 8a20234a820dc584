#!/bin/sh
# Checks of speedgauge_mac without a Mac: mac_test.sh SOURCE PROGRAM CASE
# [LOADER [RUN | ARCH]]. SOURCE is the source folder, PROGRAM the universal
# program that the case "build" writes with scripts/build-mac and the others
# read, LOADER a built macho_loader: for x86_64 the native one, for arm64 the
# one that the case arm64-loader builds for aarch64 Linux, run under
# qemu-aarch64.
#   build          builds PROGRAM
#   load-commands  each slice's header and load commands: a PIE program with
#                  LC_MAIN, its minimum macOS, libSystem as its one library,
#                  and a code signature on arm64 only
#   signature      the arm64 slice's ad-hoc signature: its page hashes are
#                  those of the file, and a changed byte breaks one
#   imports        each slice's imported symbols (llvm-nm -u) are those of
#                  tests/macos/imports-ARCH.txt, which are those that the
#                  stub src/macos/libSystem.tbd exports for ARCH
#   reproducible   builds it again in another folder on one CPU (lld's
#                  threads follow the CPUs), which must give the same bytes
#   arm64-loader   builds LOADER from tests/macos/macho_loader.cpp for
#                  aarch64 Linux, static, with the presets' warnings as errors,
#                  by clang-14 and lld-14 against Debian's aarch64 C and C++
#                  libraries (Debian's aarch64 g++ cannot be installed beside
#                  g++-multilib, which the i386 build needs)
#   solve          the slice ARCH of PROGRAM, under LOADER, solves once: with
#                  arguments it prints exactly one line of the expected form
#                  and nothing else, the work read from its symbols after main
#                  is the standard work, the line's allowance is the one of the
#                  time the program measured, and the copies that go on from its
#                  write with the line on /dev/full and on a closed pipe each
#                  say why they cannot write it and exit with 1
#   no-memory      the slice ARCH, its table's allocation refused, says so
#                  and exits with 1 before the solve
#   loader-refuses LOADER refuses a program with an import it does not bind
#   run            the case RUN of tests/app/program_test.sh, with the x86_64
#                  slice of PROGRAM run by LOADER
# Exit status 77 is a skip, with the reason on standard output: only when a
# tool is missing (scripts/ensure-deps mac macarm installs them all).
set -u
source=$1
program=$2
check=$3
loader=${4:-}
run=${5:-}
export LC_ALL=C
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
archs="x86_64 arm64"

fail() {
    echo "FAIL ($check): $*"
    exit 1
}

skip() {
    echo "SKIP ($check): $*"
    exit 77
}

# need TOOL...: skips unless every TOOL is installed.
need() {
    for tool; do
        command -v "$tool" >/dev/null 2>&1 ||
            skip "$tool is not installed (sh scripts/ensure-deps mac macarm installs it)"
    done
}

# built: the program is there, or the tools that build it are missing.
built() {
    [ -f "$program" ] && return 0
    need clang++-14 ld64.lld-14 llvm-lipo-14
    [ -f "$(clang++-14 -print-resource-dir)/../../../include/c++/v1/__config" ] ||
        skip "the libc++ headers are not installed (libc++-14-dev)"
    fail "$program is missing: the case build failed"
}

# load ARG...: LOADER with the arguments, the arm64 one under qemu-aarch64.
load() {
    if [ "$run" = arm64 ]; then
        qemu-aarch64 "$loader" "$@"
    else
        "$loader" "$@"
    fi
}

# loader: LOADER is there to run the slice ARCH, or the tools are missing.
loader() {
    [ "$run" != arm64 ] || need qemu-aarch64
    [ -x "$loader" ] || fail "no loader $loader"
}

# thin ARCH: the slice ARCH of the program, as a file of its own.
thin() {
    llvm-lipo-14 "$program" -thin "$1" -output "$scratch/$1" || fail "llvm-lipo cannot take out $1"
    echo "$scratch/$1"
}

# commands FILE: one line for each load command that the checks read, with
# its value: the libraries, the dynamic linker, the minimum macOS, the entry
# and the signature.
commands() {
    llvm-otool-14 -l "$1" | awk '
        $1 == "cmd" { cmd = $2; if (cmd ~ /^LC_(MAIN|UNIXTHREAD|CODE_SIGNATURE)$/) print cmd }
        $1 == "name" && cmd ~ /DYL/ { print cmd, $2 }
        $1 == "version" && cmd == "LC_VERSION_MIN_MACOSX" { print "minos", $2 }
        $1 == "minos" && cmd == "LC_BUILD_VERSION" { print "minos", $2 }
        $1 == "platform" && cmd == "LC_BUILD_VERSION" { print "platform", $2 }
        $1 == "dataoff" && cmd == "LC_CODE_SIGNATURE" { print "signature at", $2 }
        $1 == "datasize" && cmd == "LC_CODE_SIGNATURE" { print "signature size", $2 }'
}

# be32 FILE OFFSET and byte FILE OFFSET: a big-endian 32-bit number, a byte.
be32() {
    od -An -tu1 -j "$2" -N 4 "$1" | awk '{ printf "%.0f\n", (($1 * 256 + $2) * 256 + $3) * 256 + $4 }'
}
byte() {
    od -An -tu1 -j "$2" -N 1 "$1" | tr -d ' '
}

# verify FILE: checks FILE's ad-hoc signature against FILE; on a mismatch it
# says which and returns 1. The signature is a SuperBlob whose CodeDirectory
# holds one SHA-256 of each page of the file below the signature.
verify() {
    at=$(commands "$1" | sed -n 's/^signature at //p')
    [ -n "$at" ] || { echo "no LC_CODE_SIGNATURE"; return 1; }
    [ "$(be32 "$1" "$at")" -eq $((0xfade0cc0)) ] || { echo "no SuperBlob at $at"; return 1; }
    count=$(be32 "$1" $((at + 8)))
    cd=""
    i=0
    while [ "$i" -lt "$count" ]; do
        [ "$(be32 "$1" $((at + 12 + 8 * i)))" -eq 0 ] && cd=$((at + $(be32 "$1" $((at + 16 + 8 * i)))))
        i=$((i + 1))
    done
    [ -n "$cd" ] && [ "$(be32 "$1" "$cd")" -eq $((0xfade0c02)) ] ||
        { echo "no CodeDirectory"; return 1; }
    flags=$(be32 "$1" $((cd + 12)))
    hashes=$((cd + $(be32 "$1" $((cd + 16)))))
    ident=$((cd + $(be32 "$1" $((cd + 20)))))
    slots=$(be32 "$1" $((cd + 28)))
    limit=$(be32 "$1" $((cd + 32)))
    size=$(byte "$1" $((cd + 36)))
    type=$(byte "$1" $((cd + 37)))
    page=$((1 << $(byte "$1" $((cd + 39)))))
    [ $((flags & 2)) -eq 2 ] || { echo "not signed ad hoc (flags $flags)"; return 1; }
    [ "$type" -eq 2 ] && [ "$size" -eq 32 ] || { echo "hash type $type of $size bytes, not SHA-256"; return 1; }
    [ "$limit" -eq "$at" ] || { echo "the signature covers $limit bytes, the code ends at $at"; return 1; }
    [ "$slots" -eq $(((limit + page - 1) / page)) ] ||
        { echo "$slots hashes for $limit bytes in pages of $page"; return 1; }
    name=$(dd if="$1" bs=1 skip="$ident" count=15 2>/dev/null | tr -d '\0')
    [ "$name" = speedgauge_mac ] || { echo "the signature names '$name'"; return 1; }
    i=0
    while [ "$i" -lt "$slots" ]; do
        rest=$((limit - i * page))
        [ "$rest" -lt "$page" ] || rest=$page
        want=$(od -An -tx1 -v -j $((hashes + 32 * i)) -N 32 "$1" | tr -d ' \n')
        got=$(dd if="$1" bs="$page" skip="$i" count=1 2>/dev/null | head -c "$rest" | sha256sum | cut -d' ' -f1)
        [ "$got" = "$want" ] || { echo "page $i hashes to $got, the signature says $want"; return 1; }
        i=$((i + 1))
    done
    echo "$slots pages of $page bytes, $limit bytes in all, match their SHA-256 hashes"
}

case $check in
build)
    need clang++-14 ld64.lld-14 llvm-lipo-14
    [ -f "$(clang++-14 -print-resource-dir)/../../../include/c++/v1/__config" ] ||
        skip "the libc++ headers are not installed (libc++-14-dev)"
    sh "$source/scripts/build-mac" "$(dirname "$program")" || fail "scripts/build-mac failed"
    ;;
load-commands)
    built
    need llvm-lipo-14 llvm-otool-14
    slices=$(llvm-lipo-14 -archs "$program" | xargs)
    [ "$slices" = "x86_64 arm64" ] || fail "the slices are '$slices', not x86_64 and arm64"
    for arch in $archs; do
        slice=$(thin "$arch")
        commands "$slice" >"$scratch/$arch.commands"
        echo "--- $arch"
        cat "$scratch/$arch.commands"
        case $arch in
        x86_64) cpu=16777223 minos=10.13 signatures=0 ;;
        arm64) cpu=16777228 minos=11.0 signatures=1 ;;
        esac
        # magic cputype cpusubtype caps filetype ncmds sizeofcmds flags
        llvm-otool-14 -h "$slice" | awk 'NR == 3' >"$scratch/header"
        read -r _ cputype _ _ filetype _ _ flags <"$scratch/header"
        [ "$cputype" = "$cpu" ] || fail "$arch: CPU type $cputype, expected $cpu"
        [ "$filetype" = 2 ] || fail "$arch: file type $filetype, not a program (MH_EXECUTE)"
        [ $((flags & 0x200000)) -ne 0 ] || fail "$arch: not position-independent (MH_PIE), flags $flags"
        c=$scratch/$arch.commands
        [ "$(grep -c '^LC_MAIN$' "$c")" -eq 1 ] || fail "$arch: not exactly one LC_MAIN"
        ! grep -q '^LC_UNIXTHREAD' "$c" || fail "$arch: has LC_UNIXTHREAD"
        [ "$(grep '^LC_LOAD_DYLINKER ' "$c")" = "LC_LOAD_DYLINKER /usr/lib/dyld" ] ||
            fail "$arch: the dynamic linker is not /usr/lib/dyld"
        [ "$(grep DYLIB "$c")" = "LC_LOAD_DYLIB /usr/lib/libSystem.B.dylib" ] ||
            fail "$arch: its libraries are not exactly /usr/lib/libSystem.B.dylib"
        [ "$(grep '^minos ' "$c")" = "minos $minos" ] ||
            fail "$arch: the minimum macOS is not $minos"
        ! grep -q '^platform ' "$c" || [ "$(grep '^platform ' "$c")" = "platform macos" ] ||
            fail "$arch: the platform is not macos"
        [ "$(grep -c '^LC_CODE_SIGNATURE$' "$c")" -eq "$signatures" ] ||
            fail "$arch: expected $signatures LC_CODE_SIGNATURE"
    done
    ;;
signature)
    built
    need llvm-lipo-14 llvm-otool-14 sha256sum
    slice=$(thin arm64)
    verify "$slice" || fail "the arm64 slice's signature does not match the file"
    # One byte of code changed, the check must find the page.
    text=$(llvm-otool-14 -l "$slice" | awk '$1 == "sectname" { s = $2 } s == "__text" && $1 == "offset" { print $2; exit }')
    [ -n "$text" ] || fail "no __text section in the arm64 slice"
    cp "$slice" "$scratch/changed"
    printf '\377' | dd of="$scratch/changed" bs=1 seek=$((text + 5)) conv=notrunc 2>/dev/null
    ! verify "$scratch/changed" >"$scratch/out" || fail "a changed byte of code went unnoticed"
    grep -q "^page $(((text + 5) / 4096)) hashes to" "$scratch/out" ||
        fail "a changed byte of code was not found in its page: $(cat "$scratch/out")"
    ;;
imports)
    built
    need llvm-nm-14
    for arch in $archs; do
        list=$source/tests/macos/imports-$arch.txt
        llvm-nm-14 -u --arch="$arch" "$program" >"$scratch/got" || fail "llvm-nm cannot read $arch"
        echo "--- $arch imports"
        cat "$scratch/got"
        diff "$list" "$scratch/got" ||
            fail "$arch imports other symbols than tests/macos/imports-$arch.txt (diff above): update it, and src/macos/libSystem.tbd, together"
        # llvm-nm heads a stub's symbols with the library's name.
        llvm-nm-14 -j --arch="$arch" "$source/src/macos/libSystem.tbd" >"$scratch/nm" ||
            fail "llvm-nm cannot read the stub for $arch"
        sed '/^$/d; /^\/usr\/lib\/libSystem\.B\.dylib (for architecture '"$arch"'):$/d' "$scratch/nm" >"$scratch/stub"
        diff "$list" "$scratch/stub" ||
            fail "src/macos/libSystem.tbd exports other symbols for $arch than tests/macos/imports-$arch.txt (diff above)"
    done
    ;;
reproducible)
    built
    need taskset clang++-14 ld64.lld-14 llvm-lipo-14
    cpu=$(taskset -cp $$ | sed 's/.*: *//; s/[-,].*//')
    again=$scratch/another/folder/for/the/same/program
    taskset -c "$cpu" sh "$source/scripts/build-mac" "$again" >/dev/null ||
        fail "scripts/build-mac failed on CPU $cpu"
    for f in x86_64/speedgauge_mac arm64/speedgauge_mac speedgauge_mac; do
        cmp "$(dirname "$program")/$f" "$again/$f" ||
            fail "$f built on CPU $cpu in another folder differs"
    done
    sha256sum "$program" "$again/speedgauge_mac"
    ;;
arm64-loader)
    need qemu-aarch64 clang++-14 ld.lld-14
    [ -f /usr/aarch64-linux-gnu/lib/libc.a ] ||
        skip "the aarch64 C library is not installed (libc6-dev-arm64-cross)"
    [ -d /usr/aarch64-linux-gnu/include/c++ ] ||
        skip "the aarch64 C++ library is not installed (libstdc++-12-dev-arm64-cross)"
    clang++-14 --target=aarch64-linux-gnu --ld-path="$(command -v ld.lld-14)" -std=c++17 -O2 \
        -static -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror \
        "$source/tests/macos/macho_loader.cpp" -o "$loader" ||
        fail "the aarch64 loader does not build"
    ;;
solve)
    built
    loader
    # program_test.sh's checks of the line, with LOADER's options.
    MAC_EMULATOR=""
    [ "$run" != arm64 ] || MAC_EMULATOR=qemu-aarch64
    MAC_LOADER=$loader
    MAC_RESULTS=$scratch
    export MAC_EMULATOR MAC_LOADER MAC_RESULTS
    # The line is kept in the folder too.
    cat >"$scratch/loader" <<'EOF'
#!/bin/sh
$MAC_EMULATOR "$MAC_LOADER" --work "$MAC_RESULTS/work" --copies "$MAC_RESULTS" "$@" >"$MAC_RESULTS/out"
status=$?
cat "$MAC_RESULTS/out"
exit $status
EOF
    chmod +x "$scratch/loader"
    sh "$source/tests/app/program_test.sh" "$scratch/loader" arguments "$program" || exit 1
    printf 'stores 72936946\nroot ply 8\nopening 13333111\n' >"$scratch/standard"
    sed '/^msecs /d' "$scratch/work" | diff "$scratch/standard" - || fail "not the standard work (diff above)"
    # The allowance is the milliseconds / 25, rounded up.
    msecs=$(sed -n 's/^msecs \([0-9][0-9]*\)$/\1/p' "$scratch/work")
    [ -n "$msecs" ] || fail "no time in the work: $(cat -v "$scratch/work")"
    cat "$scratch/work"
    seconds=$(sed 's/^You can run your solver for \([0-9]*\) seconds$/\1/' "$scratch/out")
    [ "$seconds" -eq $(((msecs + 24) / 25)) ] ||
        fail "the line says $seconds seconds, the program measured $msecs ms"
    for copy in full-output:'No space left on device' closed-pipe:'Broken pipe'; do
        name=${copy%%:*}
        [ "$(cat "$scratch/$name.status")" = "exit 1" ] ||
            fail "$name: $(cat -v "$scratch/$name.status"), expected exit 1"
        [ "$(cat "$scratch/$name.err")" = "speedgauge: cannot write the result: ${copy#*:}" ] ||
            fail "$name: the message was: $(cat -v "$scratch/$name.err")"
    done
    ;;
no-memory)
    built
    loader
    load --refuse 66448552 "$program" >"$scratch/out" 2>"$scratch/err" </dev/null
    status=$?
    [ "$status" -eq 1 ] || fail "status $status, expected 1: $(cat -v "$scratch/err")"
    [ ! -s "$scratch/out" ] || fail "printed something on stdout"
    [ "$(cat "$scratch/err")" = 'speedgauge: cannot allocate 66448552 bytes for the transposition table' ] ||
        fail "the message was: $(cat -v "$scratch/err")"
    ;;
loader-refuses)
    built
    loader
    # The same program importing _strlex for _strlen.
    sed 's/_strlen/_strlex/g' "$program" >"$scratch/renamed"
    cmp -s "$program" "$scratch/renamed" && fail "the program names no _strlen"
    load "$scratch/renamed" >"$scratch/out" 2>"$scratch/err" </dev/null
    status=$?
    [ "$status" -eq 125 ] || fail "status $status, expected 125"
    [ ! -s "$scratch/out" ] || fail "the program ran: $(cat "$scratch/out")"
    grep -qx 'macho_loader: the program imports _strlex, which the loader does not bind' "$scratch/err" ||
        fail "the loader said: $(cat "$scratch/err")"
    ;;
run)
    built
    [ -x "$loader" ] || fail "no loader $loader"
    # Not exec: the exit trap removes the scratch folder.
    sh "$source/tests/app/program_test.sh" "$loader" "$run" "$program"
    exit
    ;;
*)
    echo "unknown check $check"
    exit 2
    ;;
esac
echo "ok: $check"
