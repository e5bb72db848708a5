#!/bin/sh
# run.sh -- runs the fuzz targets for a bounded time each, several at once:
#   fuzz/run.sh build-dir seconds jobs [target...]
# (every target when none is named; "stream" is the stream target).
# Corpora grow in build-dir/corpus/<target>; crashes land in
# build-dir/crashes/. Exits non-zero when any target found a fault.
set -u
build=$1 seconds=$2 jobs=$3
shift 3
targets=${*:-$(cat "$build/targets.txt")}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$build/corpus" "$build/crashes" "$build/logs"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for cmd in $targets; do
    t=$(echo "$cmd" | tr - _)
    if [ ! -d "$build/corpus/$t" ] && [ -f "$root/build/pkgIndex.tcl" ]; then
        TCLLIBPATH="$root/build" tclsh "$root/fuzz/seeds.tcl" "$cmd" "$build/corpus/$t" ||
            echo "no seeds for $cmd"
    fi
    mkdir -p "$build/corpus/$t"
    echo "$t"
done | xargs -P "$jobs" -I{} sh -c '
    t={}; b='"$build"'
    if "$b/fuzz_$t" -max_total_time='"$seconds"' -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
        -artifact_prefix="$b/crashes/$t-" -print_final_stats=1 "$b/corpus/$t" \
        > "$b/logs/$t.log" 2>&1; then
        echo "$t: $(grep -E "^stat::number_of_executed_units" "$b/logs/$t.log" | sed "s/.*: //") runs, no fault"
    else
        echo "$t: FAULT, see $b/logs/$t.log"; exit 1
    fi'
