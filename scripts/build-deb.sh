#!/usr/bin/env bash
# Builds the Debian package of ZAFserver from this tree with the debian/ files:
#   bash scripts/build-deb.sh [OUTPUT-DIRECTORY]      (default build-deb/)
# leaves zafserver_VERSION_ARCH.deb there and prints its path on the last line. The build runs in a
# copy of the tree in a temporary directory, so neither this tree nor its parent collects build files.
# DEB_BUILD_OPTIONS, CC and CXX pass through (the package test builds with "noopt" to be quick).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
out=${1:-$top/build-deb}
bash scripts/install-deps.sh

work=$(mktemp -d /tmp/zafserver-deb.XXXXXX)
trap 'rm -rf -- "$work"' EXIT
mkdir "$work/zafserver"
tar -C "$top" --exclude=./.git --exclude='./build*' --exclude=./out --exclude=./.cache \
  --exclude=./compile_commands.json -cf - . | tar -C "$work/zafserver" -xf -

export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$(nproc)}
(cd "$work/zafserver" && dpkg-buildpackage --build=binary --no-sign) >"$work/build.log" 2>&1 || {
  tail -n 60 "$work/build.log" >&2
  echo "build-deb.sh: dpkg-buildpackage failed" >&2
  exit 1
}
mkdir -p "$out"
debs=("$work"/zafserver_*.deb)
cp "${debs[@]}" "$out/"
echo "$out/$(basename "${debs[0]}")"
