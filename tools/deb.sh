#!/bin/sh
# deb.sh -- builds the Debian packages tcl-vok and tcl-vok-dev from debian/
# into DIR (default: build-deb beside this script's folder), outside the
# tree: the tree's files (those git knows, with their changes, or every
# file but the build folders where there is no git) are copied to DIR/src
# and dpkg-buildpackage runs there, so that what it writes into the folder
# above lands in DIR. Then lintian checks the packages (when it is there)
# and fails on errors.
#
# The Tcl 9 package comes from the system's Tcl 9 (tcl9.0-dev) or the one
# tools/tcl9.sh fetches into build-tcl9/ of the tree, which the build in the
# copy reuses.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build-deb}
say() { echo "deb.sh: $*" >&2; }

"$top/tools/deps.sh" debhelper dpkg-dev fakeroot
"$top/tools/tcl9.sh" >/dev/null || { say "no Tcl 9 for the Tcl 9 package (see above)"; exit 1; }

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
rm -rf "$dir/src"
rm -f "$dir"/tcl-vok*.deb "$dir"/tcl-vok*.ddeb "$dir"/tcl-vok_*.changes "$dir"/tcl-vok_*.buildinfo
mkdir "$dir/src"
# tar keeps the files' times: tools/tcl9.sh in the copy is no newer than
# the tclsh9.0 it linked, and so does not link it again.
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$top" && git ls-files -z --cached --others --exclude-standard \
        | xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh \
        | tar --null -T - -cf -) | tar -xf - -C "$dir/src"
else
    (cd "$top" && tar --exclude='./build*' --exclude=./Testing -cf - .) | tar -xf - -C "$dir/src"
fi

say "building in $dir/src"
(cd "$dir/src" && VOK_TCL9_DIR="$top/build-tcl9" dpkg-buildpackage -b -uc -us)

if command -v lintian >/dev/null 2>&1; then
    lintian --fail-on error "$dir"/tcl-vok_*.changes
else
    say "lintian is not installed: the packages were not checked"
fi
ls "$dir"/*.deb
