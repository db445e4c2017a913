#!/bin/sh
# Installs the Debian packages the build and the tests need
# (deps/apt-packages.txt) and any packages named as arguments: the scripts
# that need more (the fuzzer, the benchmarks, the tables' regeneration) name
# theirs. Does nothing when every one of them is already installed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
missing=""
for pkg in $(grep -v '^[[:space:]]*#' "$here/apt-packages.txt") "$@"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $pkg"
  fi
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
