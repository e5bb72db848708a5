#!/bin/sh
# tcl9.sh -- makes a Tcl 9.0 available for building and testing Vok.
#
# Where the system has Tcl 9 (Debian: tcl9.0-dev), prints its places and
# does nothing else. Otherwise fetches Debian 13's binary Tcl 9 packages
# through a private apt configuration (the archive this machine's apt
# already uses, suite trixie; the system's apt state is not touched),
# unpacks them under DIR (default: build-tcl9 beside this script's folder)
# and links a tclsh9.0 from the static libtcl9.0.a, which runs on an older
# C library than the shared one needs. A Thread package for Tcl 9 is
# fetched too when the archive has one that loads here.
#
# Idempotent: a second run reuses what is there. The last lines printed are
# shell assignments (TCL9_ROOT, TCL9_INCLUDE_DIR, TCL9_STUB_LIBRARY,
# TCLSH9, TCL9_LIBRARY, TCL9_THREAD, TCL9_STATIC_LIBRARY; empty where the
# system provides it or it is missing) for the caller. Exits non-zero with a
# message when no Tcl 9 can be had.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build-tcl9}
suite=${TCL9_SUITE:-trixie}

say() { echo "tcl9.sh: $*" >&2; }
fail() { say "$*"; say "cannot make a Tcl 9 available"; exit 1; }

report() {
    echo "TCL9_ROOT=$1"
    echo "TCL9_INCLUDE_DIR=$2"
    echo "TCL9_STUB_LIBRARY=$3"
    echo "TCLSH9=$4"
    echo "TCL9_LIBRARY=$5"
    echo "TCL9_THREAD=$6"
    echo "TCL9_STATIC_LIBRARY=$7"
}

# A system Tcl 9 wins.
if [ -f /usr/include/tcl9.0/tcl.h ] && command -v tclsh9.0 >/dev/null 2>&1; then
    stub=$(ls /usr/lib/*/libtclstub9.0.a /usr/lib/libtclstub9.0.a 2>/dev/null | head -n 1 || true)
    if [ -n "$stub" ]; then
        say "using the system Tcl 9"
        report /usr /usr/include/tcl9.0 "$stub" "$(command -v tclsh9.0)" "" "" ""
        exit 0
    fi
fi

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
root=$dir/root
inc=$root/usr/include/tcl9.0
lib=$root/usr/lib/tcl9.0
tclsh=$dir/bin/tclsh9.0

# The archive URI and keyring of the machine's own Debian sources: the
# first deb822 stanza or one-line entry naming a Debian suite.
apt_source() {
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
            {
                uri = ""; key = ""; deb = 0
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^Types:.*deb( |$)/) deb = 1
                    if ($i ~ /^URIs:/) { split($i, a, /[ \t]+/); uri = a[2] }
                    if ($i ~ /^Signed-By:/) { split($i, a, /[ \t]+/); key = a[2] }
                }
                if (deb && uri ~ /\/debian\/?$/) { print uri, key; exit }
            }' "$f"
    done
    if [ -f /etc/apt/sources.list ]; then
        # deb [signed-by=KEY ...] URI SUITE COMPONENTS
        sed -n 's/^deb[ \t]\+//p' /etc/apt/sources.list | while read -r first rest; do
            key=""
            case $first in
                \[*) opts=$first
                      while case $opts in *\]) false ;; *) true ;; esac; do
                          set -- $rest; opts="$opts $1"; shift; rest="$*"
                      done
                      key=$(echo "$opts" | sed -n 's/.*signed-by=\([^] ]*\).*/\1/p')
                      set -- $rest; uri=$1 ;;
                *) uri=$first ;;
            esac
            case $uri in */debian|*/debian/) echo "$uri $key"; break ;; esac
        done
    fi
}

fetch() {
    command -v apt-get >/dev/null 2>&1 || fail "no apt-get here and no system Tcl 9 (install tcl9.0-dev)"
    command -v dpkg >/dev/null 2>&1 || fail "no dpkg here and no system Tcl 9 (install tcl9.0-dev)"
    set -- $(apt_source | head -n 1)
    uri=${1:-}
    key=${2:-/usr/share/keyrings/debian-archive-keyring.gpg}
    [ -n "$uri" ] || fail "no Debian archive found in /etc/apt/sources.list{,.d}"
    [ -f "$key" ] || fail "keyring $key not found"
    say "fetching Tcl 9 (about 12 MB: the package index of $suite and four packages)"
    say "from $uri $suite (keyring $key) into $dir"

    apt=$dir/apt
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$dir/debs"
    echo "deb [signed-by=$key] $uri $suite main" > "$apt/sources.list"
    set -- -o Dir::Etc::sourcelist="$apt/sources.list" -o Dir::Etc::sourceparts=/dev/null \
           -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" \
           -o APT::Sandbox::User=root
    apt-get "$@" -qq update || fail "apt-get update of $suite failed"
    (cd "$dir/debs" && apt-get "$@" -qq download libtcl9.0 tcl9.0-dev tcl9.0) \
        || fail "apt-get download of libtcl9.0 tcl9.0-dev tcl9.0 failed"
    # The Thread package for Tcl 9 (a separate package in Debian 13); optional.
    for p in tcl9.0-thread tcl9-thread; do
        (cd "$dir/debs" && apt-get "$@" -qq download "$p" >/dev/null 2>&1) && break
    done
    for d in "$dir"/debs/*.deb; do
        dpkg -x "$d" "$root" || fail "dpkg -x $d failed"
    done
}

if [ ! -f "$inc/tcl.h" ] || [ ! -f "$lib/init.tcl" ]; then
    fetch
fi
[ -f "$inc/tcl.h" ] || fail "the unpacked tcl9.0-dev has no tcl.h"
static=$(ls "$root"/usr/lib/*/libtcl9.0.a "$root"/usr/lib/libtcl9.0.a 2>/dev/null | head -n 1 || true)
stub=$(ls "$root"/usr/lib/*/libtclstub9.0.a "$root"/usr/lib/*/libtclstub.a "$root"/usr/lib/libtclstub9.0.a 2>/dev/null | head -n 1 || true)
[ -n "$static" ] || fail "the unpacked tcl9.0-dev has no libtcl9.0.a"
[ -n "$stub" ] || fail "the unpacked tcl9.0-dev has no Tcl 9 stub library"

# tclsh9.0 from the static library; libtommath comes from the system. It
# finds its script library, modules and the unpacked packages by itself
# (Debian's Tcl looks for them under /usr): TCL_LIBRARY and the module
# path, where not set, name the unpacked ones, for child interpreters and
# processes too.
pkgs=$root/usr/lib/tcltk/$(${CC:-cc} -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
if [ ! -x "$tclsh" ] || [ "$static" -nt "$tclsh" ] || [ "$0" -nt "$tclsh" ]; then
    [ -f /usr/include/tommath.h ] || "$top/tools/deps.sh" libtommath-dev >&2 \
        || fail "libtommath-dev is needed to link tclsh9.0"
    mkdir -p "$dir/bin"
    cat > "$dir/bin/tclsh9.c" <<'EOF'
#include <stdlib.h>
#include <tcl.h>
static int AppInit(Tcl_Interp *interp) {
    if (Tcl_Init(interp) != TCL_OK) return TCL_ERROR;
    return Tcl_Eval(interp, "lappend ::auto_path " TCL9_PKGS);
}
int main(int argc, char **argv) {
    setenv("TCL_LIBRARY", TCL9_LIBRARY, 0);
    setenv("TCL9_0_TM_PATH", TCL9_LIBRARY "/tcl9", 0);
    Tcl_Main(argc, argv, AppInit);
    return 0;
}
EOF
    ${CC:-cc} -O2 -I"$inc" -DTCL9_LIBRARY="\"$lib\"" -DTCL9_PKGS="\"{$pkgs}\"" \
        -o "$tclsh.$$" "$dir/bin/tclsh9.c" "$static" -ltommath -lz -lm -lpthread -ldl \
        || fail "linking tclsh9.0 failed"
    mv "$tclsh.$$" "$tclsh"
fi

# The interpreter must start and find its library and tcltest.
v=$(echo 'package require tcltest 2; puts [info patchlevel]' | "$tclsh" 2>&1) \
    || fail "tclsh9.0 does not start: $v"
case $v in 9.*) ;; *) fail "tclsh9.0 reports version '$v'" ;; esac

# The Thread package, named only when it loads into this tclsh9.0.
thread=""
if echo 'puts [package require Thread]' | "$tclsh" >/dev/null 2>&1; then thread=$pkgs; fi
say "Tcl $v in $root; tclsh9.0: $tclsh"
if [ -n "$thread" ]; then say "Thread package for Tcl 9 in $thread"; else say "no Thread package for Tcl 9"; fi
report "$root/usr" "$inc" "$stub" "$tclsh" "$lib" "$thread" "$static"
