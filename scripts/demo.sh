#!/usr/bin/env bash
# Builds ZAFserver and starts it in the foreground on its demo setup: three virtual drives of the
# writer kit (a CD writer, a DVD writer and a DVD-ROM reader, with an autoloader that puts a fresh
# blank medium into an emptied drive), the real mkisofs, mpg123, ogg123 and sox, and every directory
# under build/demo/. It runs as the invoking user; without root rights it works in simulation mode.
#   PORT=12411 bash scripts/demo.sh   (BUILD_DIR=build, ZAF_DEMO_BUILT: see below)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
bash scripts/install-deps.sh

build=${BUILD_DIR:-build}
# ZAF_DEMO_BUILT=1: the programs in $build/bin and $build/kit-bin are there already (the README's
# check runs the demo on the test build's programs).
if [ -z "${ZAF_DEMO_BUILT:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAF_TESTS=OFF >/dev/null
  cmake --build "$build"
fi
bin=$top/$build/bin
kit=$top/$build/kit-bin
demo=$top/$build/demo

mkdir -p "$demo"/{config,log,spool,projects,export,http,bin,tools}
chmod 700 "$demo"
# The web pages: the shipped document root, copied once so that edits in the demo stay.
[ -e "$demo/http/index.html" ] || cp -r "$top/share/http/." "$demo/http/"

# The drives and their media live in the kit's state directory.
export ZAFKIT_STATE=$demo/kit
if [ ! -d "$ZAFKIT_STATE/drives" ] && [ ! -e "$ZAFKIT_STATE/kit.conf" ]; then
  "$bin/zafkit" demo-setup --autoloader >/dev/null
fi
"$bin/zafkit" set autoloader on >/dev/null

# The bin directory: the kit's drive tools, the root gate, the verify tool and the scheduler helper;
# mpg123, ogg123 and sox are taken from /usr/bin. The tools directory: the server's own cdrecord,
# readcd and cdrdao (the kit's) and mkisofs.
for tool in growisofs dvd+rw-format dvd+rw-mediainfo cdrecord-dummy cdrdao-dummy growisofs-dummy \
  dvd+rw-format-dummy dvd+rw-mediainfo-dummy readcd-dummy; do
  ln -sfn "$kit/$tool" "$demo/bin/$tool"
done
for program in ZAZizedOrez VOVedovov VOVedovov-dummy setScheduler; do
  ln -sfn "$bin/$program" "$demo/bin/$program"
done
for tool in cdrecord readcd cdrdao; do
  ln -sfn "$kit/$tool" "$demo/tools/$tool"
done
ln -sfn "$(command -v genisoimage)" "$demo/tools/mkisofs"

export CONFIGDIR=$demo/config LOGDIR=$demo/log SPOOLDIR=$demo/spool PROJECTSDIR=$demo/projects
export EXPORTDIR=$demo/export HTTPDIR=$demo/http BINDIR=$demo/bin TOOLSDIR=$demo/tools
export pidFile=$demo/ZAFserver.pid
export ZAF_DEFAULT_CERT=$top/$build/share/default-ssl.pem

# The server keeps the invoking user; a first start writes the full configuration file from these lines.
printf 'user=%s\ngroup=%s\n' "$(id -un)" "$(id -gn)" >"$CONFIGDIR/config-root"
[ -e "$CONFIGDIR/mime.types" ] || cp /etc/mime.types "$CONFIGDIR/mime.types"
# The server checks that it may read and write its accounts file; the first account is added later.
[ -e "$CONFIGDIR/accounts" ] || install -m 600 /dev/null "$CONFIGDIR/accounts"
if [ ! -s "$CONFIGDIR/config" ]; then
  {
    echo "# ZAFserver demo configuration, written by scripts/demo.sh"
    echo "portNo=${PORT:-12411}"
    # Each drive named by its raw device file, as writer (cdrecord's dev=) and as raw device.
    devices=
    for drive in sr0 sr1 sr2; do devices="$devices ($ZAFKIT_STATE/dev/$drive $ZAFKIT_STATE/dev/$drive)"; done
    echo "devices=${devices# }"
    # mpg123, ogg123 and sox are installed: audio CDs take MP3 and Ogg files.
    echo "MP3decoding=on"
    echo "oggDecoding=on"
    # Without root rights the server cannot hand devices over or run its tools as root.
    [ "$(id -u)" -eq 0 ] || echo "simulation=on"
  } >"$CONFIGDIR/config"
fi
if [ ! -s "$CONFIGDIR/greeting" ]; then
  cat >"$CONFIGDIR/greeting" <<'TEXT'
This is the ZAFserver demo: its writers are the virtual drives of the writer kit, whose autoloader
puts a blank disc into a writer that was emptied. Written discs are kept in build/demo/kit/out/.
TEXT
fi
if [ ! -s "$CONFIGDIR/waitForCD" ]; then
  cat >"$CONFIGDIR/waitForCD" <<'TEXT'
Writer No. $writerNo ($writerType) is yours for the next $reservedMinutes minutes.
The kit's autoloader puts a blank disc in (by hand: zafkit insert); the written one is kept in
build/demo/kit/out/.
TEXT
fi

port=$(sed -n 's/^portNo=//p' "$CONFIGDIR/config" | tail -n 1)
port=${port:-12411}
echo "ZAFserver demo: configuration in $CONFIGDIR, editor password in $CONFIGDIR/password"
"$bin/ZAFserver" --fg --stdout &
server=$!
# A script's background job ignores Ctrl-C: the script passes it on as the end the server knows.
trap 'kill -TERM "$server" 2>/dev/null' INT TERM
# Listening is read from the kernel's socket table: a connection to find out would be a client.
listening() {
  awk -v port="$(printf ':%04X' "$port")" '$4 == "0A" && substr($2, length($2) - 4) == port { found = 1 }
    END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
for _ in $(seq 1 300); do
  if listening; then
    echo "ZAFserver demo ready: listening on port $port (zaf --server localhost:$port, or" \
      "http://localhost:$port/ in a browser); Ctrl-C stops it"
    break
  fi
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
status=0
wait "$server" || status=$?
# A wait cut short by the trap: wait again for the server's own end.
if kill -0 "$server" 2>/dev/null; then wait "$server" || status=$?; fi
exit "$status"
