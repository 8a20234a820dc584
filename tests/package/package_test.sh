#!/bin/sh
# Checks of the release that scripts/package writes:
#   package_test.sh SOURCE BUILD OUT CASE
# SOURCE is the source folder, BUILD the i386 build the release is made of,
# OUT the folder the case "make" writes the release to, and every other case
# reads; "make" builds speedgauge_mac into BUILD/package-test-mac for it.
# Exit status 77 is a skip, with the reason on standard output.
set -u
source=$1
build=$2
out=$3
check=$4
export LC_ALL=C TZ=UTC
# dpkg runs ldconfig and start-stop-daemon, which are in /usr/sbin and /sbin,
# not on every user's PATH.
export PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "FAIL ($check): $*"
    exit 1
}

skip() {
    echo "SKIP ($check): $*"
    exit 77
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$out/speedgauge_${version}_i386.deb
name=speedgauge-$version-linux-i386
tarball=$out/$name.tar.gz
macname=speedgauge_mac-$version-macos-universal
mactarball=$out/$macname.tar.gz
mac=$build/package-test-mac
programs="speedgauge speedgauge-fleet speedgauge-report"
pages="speedgauge-fleet.1 speedgauge-report.1 speedgauge.1"

# buildid FILE prints the build id that readelf reads from FILE's notes.
buildid() {
    readelf -n "$1" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p'
}

# The machine's package database takes one dpkg at a time, and another
# (an unattended upgrade, an install) may hold its lock: waitdpkg ARGS runs
# dpkg ARGS, again every 2 s while the lock is held, for at most lockwait
# seconds. It returns 0 when dpkg did it, 1 when dpkg failed otherwise, and 2
# when the lock stayed held, with dpkg's message in $scratch/dpkg. DPKG is
# the dpkg to run, with its options.
lockwait=${SPEEDGAUGE_DPKG_LOCK_WAIT:-300}
DPKG=${DPKG:-dpkg}
waitdpkg() {
    deadline=$(($(date +%s) + lockwait))
    while :; do
        $DPKG "$@" >"$scratch/dpkg" 2>&1 && { cat "$scratch/dpkg"; return 0; }
        grep -q 'lock.* by another process' "$scratch/dpkg" || { cat "$scratch/dpkg"; return 1; }
        [ "$(date +%s)" -lt "$deadline" ] || return 2
        sleep 2
    done
}

# lockheld: what dpkg said of the lock that it could not take.
lockheld() {
    sed -n 's/^dpkg: error: //p' "$scratch/dpkg" | head -n 1
}

# gzipped FILE checks that FILE is gzip with no name and no time stored.
gzipped() {
    [ "$(od -An -tx1 -N8 "$1" | tr -d ' ')" = 1f8b080000000000 ] ||
        fail "${1##*/} is not gzip without a name and time stored (gzip -n)"
}

# manualentries PREFIX: the entries of the manual that scripts/package
# copies, as the list of the tarball or the package names them (PREFIX
# before each), each after its type (d: a folder, -: a file).
manualentries() {
    (cd "$source" && find README.md docs) | while read -r f; do
        if [ -d "$source/$f" ]; then echo "d $1$f/"; else echo "- $1$f"; fi
    done
    echo "d ${1}man/"
    for m in $pages; do echo "- ${1}man/$m"; done
}

# macentries PREFIX OWNER: the Mac's manual, as entries lists the other.
macentries() {
    printf '%s\n' "-rw-r--r-- $2 ${1}README.md" "drwxr-xr-x $2 ${1}docs/" \
        "-rw-r--r-- $2 ${1}docs/macos.md" "drwxr-xr-x $2 ${1}man/" "-rw-r--r-- $2 ${1}man/speedgauge.1"
}

# entries PREFIX OWNER: manualentries as dpkg-deb -c and tar -tv list them.
entries() {
    manualentries "$1" | while read -r t f; do
        if [ "$t" = d ]; then echo "drwxr-xr-x $2 $f"; else echo "-rw-r--r-- $2 $f"; fi
    done
}

# unpacked TARBALL NAME PROGRAMS PAGES [MANUAL]: the tarball is gzip, holds
# exactly NAME/ with LICENSE, bin/PROGRAMS, share/man/man1/PAGES and the
# entries MANUAL lists, all root's and of the commit's time, and unpacks
# into $scratch.
unpacked() {
    local ball=$1 top=$2 p m epoch
    gzipped "$ball"
    tar -tvzf "$ball" --numeric-owner >"$scratch/list" || fail "tar cannot read the tarball"
    awk '{ print $1, $2, $6 }' "$scratch/list" >"$scratch/got"
    {
        echo "drwxr-xr-x 0/0 $top/"
        echo "-rw-r--r-- 0/0 $top/LICENSE"
        echo "drwxr-xr-x 0/0 $top/bin/"
        for p in $3; do echo "-rwxr-xr-x 0/0 $top/bin/$p"; done
        echo "drwxr-xr-x 0/0 $top/share/"
        echo "drwxr-xr-x 0/0 $top/share/man/"
        echo "drwxr-xr-x 0/0 $top/share/man/man1/"
        for m in $4; do echo "-rw-r--r-- 0/0 $top/share/man/man1/$m"; done
        ${5:-entries} "$top/" 0/0
    } | sort -k3 >"$scratch/want"
    sort -k3 "$scratch/got" >"$scratch/sorted" && mv "$scratch/sorted" "$scratch/got"
    diff "$scratch/want" "$scratch/got" || fail "the tarball holds other entries, or in another order"
    epoch=$(git -C "$source" log -1 --format=%ct) || skip "$source is no git checkout"
    [ "$(awk '{ print $4, $5 }' "$scratch/list" | sort -u)" = "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')" ] ||
        fail "the entries' times are not all the commit's"
    tar -xzf "$ball" -C "$scratch" || fail "the tarball does not unpack"
}

# deb's and the tarball's programs are the build's, stripped.
sameprograms() {
    for p in $programs; do
        [ -n "$(buildid "$build/$p")" ] || fail "$build/$p has no build id"
        [ "$(buildid "$1/$p")" = "$(buildid "$build/$p")" ] || fail "$1/$p has another build id"
        ! readelf -SW "$1/$p" | grep -q '\.symtab' || fail "$1/$p is not stripped"
    done
}

# mactools prints why speedgauge_mac cannot be built here, if a tool is
# missing.
mactools() {
    for tool in clang++-14 ld64.lld-14 llvm-lipo-14; do
        command -v "$tool" >/dev/null 2>&1 ||
            { echo "$tool is not installed (sh scripts/ensure-deps mac)"; return; }
    done
    [ -f "$(clang++-14 -print-resource-dir)/../../../include/c++/v1/__config" ] ||
        echo "the libc++ headers are not installed (sh scripts/ensure-deps mac)"
}

# The case make leaves the reason it skipped for the others.
[ "$check" = make ] || [ ! -f "$out.skipped" ] || skip "$(cat "$out.skipped")"

case $check in
make)
    rm -rf "$out" "$out.skipped"
    reason=$(mactools)
    if [ -z "$reason" ] && [ -z "${SOURCE_DATE_EPOCH:-}" ] && ! git -C "$source" log -1 >/dev/null 2>&1; then
        reason="$source is no git checkout that git reads here, and SOURCE_DATE_EPOCH is not set"
    fi
    if [ -n "$reason" ]; then
        echo "$reason" >"$out.skipped"
        skip "$reason"
    fi
    sh "$source/scripts/build-mac" "$mac" >/dev/null || fail "scripts/build-mac failed"
    sh "$source/scripts/package" "$build" "$out" "$mac" || fail "scripts/package failed"
    [ "$(ls "$out")" = "$(printf '%s\n' SHA256SUMS "$name.tar.gz" "$macname.tar.gz" "${deb##*/}" | sort)" ] ||
        fail "$out holds $(cd "$out" && echo *)"
    ;;
contents)
    # Every entry, its mode and owner, and one time, the commit's.
    epoch=$(git -C "$source" log -1 --format=%ct) || skip "$source is no git checkout"
    stamp=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')
    dpkg-deb -c "$deb" >"$scratch/list" || fail "dpkg-deb -c failed"
    awk '{ print $1, $2, $6 }' "$scratch/list" >"$scratch/got"
    {
        for d in ./ ./usr/ ./usr/bin/; do echo "drwxr-xr-x root/root $d"; done
        for p in $programs; do echo "-rwxr-xr-x root/root ./usr/bin/$p"; done
        for d in ./usr/share/ ./usr/share/doc/ ./usr/share/doc/speedgauge/; do
            echo "drwxr-xr-x root/root $d"
        done
        for f in changelog.gz copyright; do
            echo "-rw-r--r-- root/root ./usr/share/doc/speedgauge/$f"
        done
        entries ./usr/share/doc/speedgauge/ root/root
        for d in ./usr/share/lintian/ ./usr/share/lintian/overrides/; do
            echo "drwxr-xr-x root/root $d"
        done
        echo "-rw-r--r-- root/root ./usr/share/lintian/overrides/speedgauge"
        for d in ./usr/share/man/ ./usr/share/man/man1/; do echo "drwxr-xr-x root/root $d"; done
        for m in $pages; do echo "-rw-r--r-- root/root ./usr/share/man/man1/$m.gz"; done
    } | sort -k3 >"$scratch/want"
    sort -k3 "$scratch/got" >"$scratch/sorted" && mv "$scratch/sorted" "$scratch/got"
    diff "$scratch/want" "$scratch/got" || fail "the package holds other entries (diff above)"
    [ "$(awk '{ print $4, $5 }' "$scratch/list" | sort -u)" = "$stamp" ] ||
        fail "the entries' times are not all the commit's, $stamp"

    dpkg-deb -x "$deb" "$scratch/root" || fail "dpkg-deb -x failed"
    doc=$scratch/root/usr/share/doc/speedgauge
    sameprograms "$scratch/root/usr/bin"
    for m in $pages; do
        gzipped "$scratch/root/usr/share/man/man1/$m.gz"
        gzip -dc "$scratch/root/usr/share/man/man1/$m.gz" | cmp -s - "$source/man/$m" ||
            fail "$m.gz is not man/$m"
    done
    gzipped "$doc/changelog.gz"
    gzip -dc "$doc/changelog.gz" | cmp -s - "$source/packaging/changelog" ||
        fail "changelog.gz is not packaging/changelog"
    head -n 1 "$doc/copyright" |
        grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "the copyright file is not in the machine-readable format"
    grep -q '^License: Expat$' "$doc/copyright" || fail "the copyright file names no Expat licence"
    sed -n '/^Permission/,$p' "$source/LICENSE" >"$scratch/licence"
    sed -n '/^ Permission/,$p' "$doc/copyright" | sed 's/^ //; s/^\.$//' | cmp -s - "$scratch/licence" ||
        fail "the copyright file does not hold the text of LICENSE"
    ;;
metadata)
    for field in Package:speedgauge Version:"$version" Architecture:i386 \
        'Suggests:slurm-client, gnuplot-nox | gnuplot' Section:utils Priority:optional; do
        [ "$(dpkg-deb -f "$deb" "${field%%:*}")" = "${field#*:}" ] ||
            fail "${field%%:*} is '$(dpkg-deb -f "$deb" "${field%%:*}")', not '${field#*:}'"
    done
    dpkg-deb -f "$deb" | sed -n 's/^\([A-Za-z-]*\):.*/\1/p' >"$scratch/fields"
    printf '%s\n' Package Version Architecture Maintainer Homepage Installed-Size Suggests Section \
        Priority Description | cmp -s - "$scratch/fields" ||
        fail "the fields are $(tr '\n' ' ' <"$scratch/fields") (a dependency among them?)"
    dpkg-deb -x "$deb" "$scratch/root" || fail "dpkg-deb -x failed"
    kib=$(find "$scratch/root/usr" -printf '%y %s\n' |
        awk '$1 == "f" { k += int(($2 + 1023) / 1024); next } { k += 1 } END { print k }')
    [ "$(dpkg-deb -f "$deb" Installed-Size)" = "$kib" ] ||
        fail "Installed-Size is $(dpkg-deb -f "$deb" Installed-Size), the files take $kib KiB"
    dpkg-deb --ctrl-tarfile "$deb" | tar -t | sort >"$scratch/control"
    printf '%s\n' ./ ./control ./md5sums | cmp -s - "$scratch/control" ||
        fail "the control part holds $(tr '\n' ' ' <"$scratch/control")"
    dpkg-deb -e "$deb" "$scratch/DEBIAN" || fail "dpkg-deb -e failed"
    (cd "$scratch/root" && md5sum --quiet -c "$scratch/DEBIAN/md5sums") || fail "md5sums do not match"
    ;;
lintian)
    command -v lintian >/dev/null 2>&1 || skip "lintian is not installed (apt-get install lintian)"
    # lintian leaves a cache folder in its temporary folder: this one goes with the scratch.
    mkdir "$scratch/tmp"
    TMPDIR=$scratch/tmp lintian --fail-on error,warning --pedantic --display-info "$deb" >"$scratch/lintian" 2>&1 ||
        { cat "$scratch/lintian"; fail "lintian found errors or warnings"; }
    cat "$scratch/lintian"
    ;;
tarball)
    unpacked "$tarball" "$name" "$programs" "$pages"
    sameprograms "$scratch/$name/bin"
    for f in LICENSE man/speedgauge.1; do
        cmp -s "$scratch/$name/$f" "$source/$f" || fail "$f is not the source's"
    done
    # Unpacked anywhere, the programs run from there.
    "$scratch/$name/bin/speedgauge-report" --version >"$scratch/version" ||
        fail "the unpacked speedgauge-report --version failed"
    grep -qx "speedgauge-report $version" "$scratch/version" || fail "it printed $(cat "$scratch/version")"
    ;;
mactarball)
    unpacked "$mactarball" "$macname" speedgauge_mac speedgauge.1 macentries
    # The program as linked, its signature whole.
    cmp -s "$scratch/$macname/bin/speedgauge_mac" "$mac/speedgauge_mac" ||
        fail "bin/speedgauge_mac is not the program scripts/build-mac wrote"
    cmp -s "$scratch/$macname/LICENSE" "$source/LICENSE" || fail "LICENSE is not the source's"
    cmp -s "$scratch/$macname/share/man/man1/speedgauge.1" "$scratch/$macname/man/speedgauge.1" ||
        fail "its two copies of speedgauge.1 differ"
    ! grep -q 'speedgauge-report\|speedgauge-fleet' "$scratch/$macname/man/speedgauge.1" ||
        fail "its speedgauge.1 names the Linux programs"
    ! cmp -s "$scratch/$macname/README.md" "$source/README.md" || fail "it holds the Linux README"
    ;;
links)
    # Every link of every README, doc and man page that the release ships
    # finds its target in the same file of the release: a Markdown link at
    # its path from the page; a path a man page names, /usr/share/doc/... in
    # the package, docs/... or man/... from the manual's folder; a page it
    # names as speedgauge...(1) among the pages beside it. Web and mail
    # addresses and anchors are not followed.
    dpkg-deb -x "$deb" "$scratch/root" || fail "dpkg-deb -x failed"
    tar -xzf "$tarball" -C "$scratch" && tar -xzf "$mactarball" -C "$scratch" ||
        fail "a tarball does not unpack"
    gzip -d "$scratch"/root/usr/share/man/man1/*.gz
    broken=$scratch/broken
    : >"$broken"
    # page FILE MANUAL: a man page, whose /usr/share/doc/speedgauge/ is
    # MANUAL, the manual's folder in this file of the release.
    page() {
        grep -o '/usr/share/doc/speedgauge[A-Za-z0-9_./-]*\|\(^\|[ (]\)\(docs\|man\)/[A-Za-z0-9_./-]*' "$1" |
            sed 's/^[ (]//; s/[.]*$//' | while read -r target; do
                [ -e "$2/${target#/usr/share/doc/speedgauge/}" ] || echo "${1#"$scratch"/}: $target"
            done >>"$broken"
        sed -n 's/^\.BR \(speedgauge[a-z_-]*\) (1).*/\1/p; s/.*\\fB\(speedgauge[a-z_-]*\)\\fR(1).*/\1/p' "$1" |
            while read -r named; do
                [ -e "$(dirname "$1")/$named.1" ] || echo "${1#"$scratch"/}: $named(1)"
            done >>"$broken"
    }
    for manual in "$scratch/$name" "$scratch/$macname" "$scratch/root/usr/share/doc/speedgauge"; do
        find "$manual" -name '*.md' | while read -r md; do
            grep -o '](\([^)]*\))\|<img [^>]*src="[^"]*"' "$md" |
                sed 's/^](\(.*\))$/\1/; s/^<img .*src="\([^"]*\)"$/\1/' | while read -r target; do
                    case $target in http:* | https:* | mailto:* | '#'*) continue ;; esac
                    [ -e "$(dirname "$md")/${target%%#*}" ] || echo "${md#"$scratch"/}: $target"
                done >>"$broken"
        done
        for m in "$manual"/man/*.1; do page "$m" "$manual"; done
    done
    for m in "$scratch/$name"/share/man/man1/*.1; do page "$m" "$scratch/$name"; done
    for m in "$scratch/$macname"/share/man/man1/*.1; do page "$m" "$scratch/$macname"; done
    for m in "$scratch"/root/usr/share/man/man1/*.1; do page "$m" "$scratch/root/usr/share/doc/speedgauge"; done
    [ ! -s "$broken" ] || { cat "$broken"; fail "$(wc -l <"$broken") links find nothing in the release"; }
    echo "$(find "$scratch/$name" "$scratch/$macname" "$scratch/root" -name '*.md' -o -name '*.1' | wc -l) pages read"
    ;;
publish)
    # A release to publish is refused while the project's address is a
    # placeholder; set, it is in the package's fields and the READMEs, where
    # the placeholders were.
    ! PUBLISH=1 sh "$source/scripts/package" "$build" "$scratch/out" "$mac" 2>"$scratch/err" ||
        fail "PUBLISH=1 made a release with the placeholders of packaging/project"
    grep -q 'placeholder' "$scratch/err" || fail "the refusal does not say why: $(cat "$scratch/err")"
    PUBLISH=1 SPEEDGAUGE_HOMEPAGE=https://gauge.test/ SPEEDGAUGE_RELEASES=https://gauge.test/get/ \
        SPEEDGAUGE_MAINTAINER='A Person <person@gauge.test>' \
        sh "$source/scripts/package" "$build" "$scratch/out" "$mac" >/dev/null 2>"$scratch/err" ||
        fail "PUBLISH=1 with the project set failed: $(cat "$scratch/err")"
    ! grep -q 'test build' "$scratch/err" || fail "a release to publish says it is a test build"
    [ "$(dpkg-deb -f "$scratch/out/${deb##*/}" Maintainer Homepage)" = "Maintainer: A Person <person@gauge.test>
Homepage: https://gauge.test/" ] || fail "the fields are $(dpkg-deb -f "$scratch/out/${deb##*/}" Maintainer Homepage)"
    tar -xzf "$scratch/out/$macname.tar.gz" -C "$scratch" || fail "the Mac's tarball does not unpack"
    for f in README.md docs/macos.md; do
        grep -q 'person@gauge.test' "$scratch/$macname/$f" || fail "the Mac's $f names no maintainer to write to"
        grep -q 'https://gauge.test/get/' "$scratch/$macname/$f" || fail "the Mac's $f names no release place"
        ! grep -q 'example.org' "$scratch/$macname/$f" || fail "the Mac's $f holds a placeholder"
    done
    ;;
sums)
    (cd "$out" && sha256sum --strict -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS failed"
    [ "$(awk '{ print $2 }' "$out/SHA256SUMS")" = "$(printf '%s\n' "${deb##*/}" "$name.tar.gz" "$macname.tar.gz")" ] ||
        fail "SHA256SUMS covers $(awk '{ print $2 }' "$out/SHA256SUMS" | tr '\n' ' ')"
    # One byte changed in a copy of any of the three is caught.
    for f in "${deb##*/}" "$name.tar.gz" "$macname.tar.gz"; do
        cp "$out/SHA256SUMS" "$deb" "$tarball" "$mactarball" "$scratch/"
        (cd "$scratch" && sha256sum --status -c SHA256SUMS) || fail "the copies fail sha256sum -c"
        byte=$(od -An -tu1 -j 100 -N 1 "$scratch/$f" | tr -d ' ')
        printf "\\$(printf '%03o' $((255 - byte)))" |
            dd of="$scratch/$f" bs=1 seek=100 conv=notrunc 2>/dev/null
        ! (cd "$scratch" && sha256sum --status -c SHA256SUMS) || fail "a changed $f passes sha256sum -c"
    done
    ;;
install)
    # Installs the package on this machine, runs speedgauge from the PATH and
    # removes the package again; every file it brought must be gone.
    [ "$(id -u)" -eq 0 ] || skip "installing a package takes root"
    dpkg --print-foreign-architectures | grep -qx i386 || [ "$(dpkg --print-architecture)" = i386 ] ||
        skip "dpkg does not take i386 packages here: run dpkg --add-architecture i386 first"
    # One at a time on this machine, whichever build folder runs it.
    exec 9>/run/lock/speedgauge-package-install.lock
    flock -w 600 9 || fail "another installation test held the lock for 10 minutes"
    if dpkg-query -W -f='${Status}' speedgauge 2>/dev/null | grep -qx 'install ok installed'; then
        skip "a package speedgauge is installed on this machine already; it is left alone"
    fi
    dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\.||' | grep -v '/$' >"$scratch/files"
    while read -r f; do
        [ ! -e "$f" ] || skip "$f exists already; it is left alone"
    done <"$scratch/files"
    waitdpkg -i "$deb"
    case $? in
    1) dpkg -r speedgauge >/dev/null 2>&1; fail "dpkg -i failed" ;;
    2) skip "another dpkg or apt held the package database for $lockwait s: $(lockheld)" ;;
    esac
    trap 'waitdpkg -r speedgauge >/dev/null 2>&1; rm -rf "$scratch"' EXIT
    [ "$(dpkg-query -W -f='${Status}' speedgauge)" = "install ok installed" ] ||
        fail "dpkg says: $(dpkg-query -W -f='${Status}' speedgauge)"
    [ "$(env PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin sh -c 'command -v speedgauge')" = /usr/bin/speedgauge ] ||
        fail "speedgauge is not found on the PATH as /usr/bin/speedgauge"
    (cd "$scratch" && PATH=/usr/bin:/bin speedgauge >"$scratch/line" 2>"$scratch/err") ||
        fail "speedgauge from the PATH failed: $(cat "$scratch/err")"
    cat "$scratch/line"
    grep -Eqx 'You can run your solver for [1-9][0-9]* seconds' "$scratch/line" ||
        fail "speedgauge printed $(cat "$scratch/line")"
    PATH=/usr/bin:/bin speedgauge-report --version | grep -qx "speedgauge-report $version" ||
        fail "speedgauge-report --version from the PATH does not name $version"
    waitdpkg -r speedgauge
    case $? in
    1) fail "dpkg -r failed" ;;
    2) fail "another dpkg or apt held the package database for $lockwait s: $(lockheld); speedgauge stays installed: remove it with dpkg -r speedgauge" ;;
    esac
    while read -r f; do
        [ ! -e "$f" ] || fail "$f is still there after dpkg -r"
    done <"$scratch/files"
    [ "$(dpkg-query -W -f='${Status}' speedgauge 2>/dev/null)" != "install ok installed" ] ||
        fail "dpkg still has it installed"
    ;;
dpkg-lock)
    # waitdpkg against a real dpkg whose lock this test holds, in a package
    # database of its own: it waits for the lock, gives up after lockwait,
    # and does the work once the lock is free.
    command -v python3 >/dev/null 2>&1 || skip "python3, which holds the lock, is not installed"
    admin=$scratch/admin
    mkdir -p "$admin/info" "$admin/updates"
    : >"$admin/status"
    DPKG="dpkg --admindir=$admin --force-not-root --log=/dev/null"
    lockwait=3
    # dpkg takes fcntl locks, which flock(1) does not; Python's lockf does.
    python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "w")
fcntl.lockf(f, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(60)' "$admin/lock-frontend" "$scratch/held" &
    holder=$!
    i=0
    while [ ! -e "$scratch/held" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    [ -e "$scratch/held" ] || { kill $holder; fail "the lock was not taken"; }
    start=$(date +%s)
    waitdpkg -r speedgauge
    got=$?
    waited=$(($(date +%s) - start))
    [ $got -eq 2 ] || { kill $holder; fail "waitdpkg returned $got with the lock held, not 2"; }
    [ $waited -ge 3 ] && [ $waited -le 8 ] ||
        { kill $holder; fail "waitdpkg gave up after $waited s, not after its 3 s"; }
    lockheld | grep -q "lock was locked by another process with pid $holder" ||
        { kill $holder; fail "the reason does not name the holder: $(lockheld)"; }
    # The lock freed while it waits, it goes on.
    lockwait=30
    (sleep 2 && kill $holder) &
    start=$(date +%s)
    waitdpkg -r speedgauge >/dev/null
    got=$?
    waited=$(($(date +%s) - start))
    [ $got -eq 0 ] || fail "waitdpkg returned $got once the lock was free: $(cat "$scratch/dpkg")"
    [ $waited -ge 1 ] && [ $waited -le 10 ] || fail "it took $waited s after the lock was freed"
    wait
    ;;
*)
    echo "unknown check $check"
    exit 2
    ;;
esac
echo "ok: $check"
