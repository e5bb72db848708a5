#!/bin/sh
# layering.sh NM LOWER UPPER -- the objects below the core (the base, the
# codec kit and codecs, digests, the loader, the algorithms and the
# platform layer; LOWER, a colon-separated list) reference no symbol that
# an object of the core or the channel driver (UPPER, likewise) defines:
# they reach those only through the hooks and tables the core and the
# driver install in the codec kit. Prints each offending reference.
nm=$1
lower=$2
upper=$3

defs=$(mktemp) || exit 2
trap 'rm -f "$defs"' EXIT
old=$IFS
IFS=:
for o in $upper; do
    "$nm" --defined-only "$o" || exit 2
done | awk 'NF == 3 && $2 ~ /^[A-Z]$/ { print $3 }' | sort -u >"$defs"
[ -s "$defs" ] || { echo "no symbols defined in the core's objects" >&2; exit 2; }
bad=0
for o in $lower; do
    IFS=$old
    for sym in $("$nm" --undefined-only "$o" | awk '{ print $NF }' | grep -Fx -f "$defs"); do
        echo "$o references $sym, defined in the core or the channel driver"
        bad=1
    done
    IFS=:
done
exit $bad
