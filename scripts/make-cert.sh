#!/usr/bin/env bash
# Makes a self-signed certificate and its private key for ZAFserver's encrypted connections,
# both in one PEM file (certificate first), readable by its owner only.
#   scripts/make-cert.sh FILE [DAYS]
# An existing FILE is left alone, so installing again keeps the certificate clients know.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ -z "$1" ]; then
  echo "usage: $0 FILE [DAYS]" >&2
  exit 2
fi
file=$1
days=${2:-3650}
case $days in
  ''|*[!0-9]*) echo "$0: DAYS must be a number" >&2; exit 2 ;;
esac

if [ -e "$file" ]; then
  echo "$file exists, kept"
  exit 0
fi

dir=$(dirname -- "$file")
mkdir -p -- "$dir"
umask 077
work=$(mktemp -d "$dir/.make-cert.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days "$days" -subj "/CN=ZAFserver" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>"$work/errors" || {
  cat "$work/errors" >&2
  exit 1
}
cat "$work/cert.pem" "$work/key.pem" >"$work/ssl.pem"
chmod 0600 "$work/ssl.pem"
# Moved into place in one step: a reader never sees half a file.
mv -- "$work/ssl.pem" "$file"
echo "made $file"
