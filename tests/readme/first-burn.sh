#!/usr/bin/env bash
# The README's "First burn" as a new user follows it, so that the README cannot drift: its commands
# (the indented lines of the section, and the inline ones that run a program of build/bin) run word
# for word in a scratch copy of the tree whose build/ holds the test build's programs, against the
# demo started as the section says, on a free port (ZAF_SERVER tells zaf, as the section says it
# may). Every command must succeed; the disc read back must list the burnt pages.
#   bash tests/readme/first-burn.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
built=$(cd "$2" && pwd)
work=$(mktemp -d)
demo=
cleanup() {
  if [ -n "$demo" ] && kill -0 "$demo" 2>/dev/null; then
    kill -TERM "$demo" 2>/dev/null || true
    wait "$demo" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The section's commands: code lines (four blanks), then inline `...` commands of the programs.
section=$(awk '/^## /{on = ($0 == "## First burn")} on' "$src/README.md")
[ -n "$section" ] || { echo "README.md has no section \"First burn\""; exit 1; }
mapfile -t blocks < <(printf '%s\n' "$section" | sed -n 's/^    \(.*\)$/\1/p')
# Inline commands of the programs, complete ones only (no "..." and not the bare zafkit prefix).
mapfile -t inline < <(printf '%s\n' "$section" | tr '\n' ' ' | grep -o '`[^`]*`' | tr -d '`' |
  grep -E '^(build/bin/|[A-Z_]+=[^ ]+ build/bin/)' | grep -v '\.\.\.' | grep -vE 'zafkit$' || true)
[ "${blocks[0]:-}" = "bash scripts/demo.sh" ] || { echo "the first command is not the demo: ${blocks[0]:-}"; exit 1; }

cp -r "$src/scripts" "$src/share" "$work/"
mkdir -p "$work/build/share" "$work/home"
ln -s "$built/bin" "$work/build/bin"
ln -s "$built/kit-bin" "$work/build/kit-bin"
ln -s "$built/share/man" "$work/build/share/man"
cp "$built/share/default-ssl.pem" "$work/build/share/"

# A port nobody listens on.
free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 40000))
    if ! awk -v p="$(printf ':%04X' "$port")" '$4 == "0A" && substr($2, length($2) - 4) == p { f = 1 }
      END { exit !f }' /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  return 1
}
port=$(free_port)
export HOME=$work/home ZAF_SERVER=localhost:$port
unset ZAF_PASSWORD ZAF_KNOWN_SERVERS ZAFKIT_STATE CONFIGDIR

cd "$work"
echo "\$ ${blocks[0]}   (PORT=$port)"
# The demo as the section's line says, on the free port and the programs built already.
PORT=$port ZAF_DEMO_BUILT=1 bash -c "${blocks[0]}" >"$work/demo.out" 2>&1 &
demo=$!
ready=
for _ in $(seq 1 600); do
  if grep -q "ZAFserver demo ready: listening on port $port" "$work/demo.out"; then ready=1; break; fi
  kill -0 "$demo" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$ready" ]; then
  echo "the demo did not say it is ready:"
  cat "$work/demo.out"
  exit 1
fi

run() {
  echo "\$ $1"
  if ! out=$(bash -c "$1" </dev/null 2>&1); then
    printf '%s\n' "$out"
    echo "failed: $1"
    exit 1
  fi
  printf '%s\n' "$out" | tail -n 5
  last=$out
}
listing=
for command in "${blocks[@]:1}"; do
  run "$command"
  case $command in bsdtar*) listing=$last ;; esac
done
printf '%s\n' "$listing" | grep -qx 'index.html' || { echo "the disc read back lacks index.html"; exit 1; }
for command in "${inline[@]}"; do
  case $command in
    *ZAFuseradd*)
      echo "\$ $command   (password secret)"
      printf 'secret\n' | bash -c "$command" >/dev/null
      grep -q '^alice:' build/demo/config/accounts
      ;;
    *) run "$command" ;;
  esac
done
echo "README first burn: ${#blocks[@]} commands and ${#inline[@]} inline ones ran"
