#!/bin/sh
# deps.sh -- installs the Debian packages that building and testing Vok
# need, only those that are missing. Extra package names may be given.
# "tcl" gives the unversioned tclsh that bin/vok and the Makefile run.
# Does nothing on a system without dpkg.
set -eu
command -v dpkg-query >/dev/null 2>&1 || exit 0

need=""
for pkg in tcl tcl8.6-dev zlib1g-dev libbz2-dev libssl-dev libcrypt-dev libzstd-dev liblzma-dev \
           liblz4-dev cmake g++ make libgtest-dev \
           python3 openssl "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        need="$need $pkg"
    fi
done
[ -z "$need" ] && exit 0

echo "installing:$need"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "missing packages:$need (install them as root)" >&2
        exit 1
    fi
    SUDO=sudo
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq $need
