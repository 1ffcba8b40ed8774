#!/usr/bin/env bash
# Installs every Debian package ZAFserver needs to build, run and be tested.
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
  # build; llvm brings llvm-symbolizer, which the sanitizers need for readable reports
  cmake ninja-build g++ clang libclang-rt-14-dev llvm pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev valgrind
  # libraries
  libssl-dev openssl libcrypt-dev libpam0g-dev libarchive-dev media-types
  # the tools the server runs; dvd+rw-mediainfo and dvd+rw-format are in dvd+rw-tools
  genisoimage wodim growisofs dvd+rw-tools cdrdao mpg123 vorbis-tools sox
  # the Debian package: building it (dpkg-buildpackage asks for build-essential), checking it and its
  # systemd unit
  build-essential debhelper dpkg-dev lintian systemd
  # tests: PAM without system accounts; the pages in a real browser, driven over its DevTools protocol;
  # bsdtar and xorriso reading images back (xorriso also their Joliet trees), groff rendering zaf's
  # manual page
  libpam-wrapper chromium nlohmann-json3-dev libarchive-tools xorriso groff-base
  # tests: iproute2 sets up the discovery test's loopback in its own network namespace
  iproute2
  # tests: zsh finding zaf's completion (bash's is sourced by bash itself)
  zsh
  # tests: node runs the WebSocket peer of tests/ws (the npm package ws, installed by the test command);
  # curl fetches pages over HTTPS
  nodejs curl
  # tests: promtool (of prometheus) checks the metrics page, prometheus itself scrapes it during a burn
  prometheus
  # DNS-SD: the server's announcement and zaf's browsing (libavahi-client); the tests run their own
  # avahi-daemon on a private bus in a network namespace
  libavahi-client-dev avahi-daemon dbus-daemon
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Debian's npm, unless node came with an npm of its own.
command -v npm >/dev/null || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "install-deps.sh: missing packages: ${missing[*]}; run this as root or install sudo" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
