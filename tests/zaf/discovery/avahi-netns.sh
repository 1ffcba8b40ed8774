#!/bin/sh
# Runs a command (the discovery tests) beside an Avahi daemon of its own: in a new network, mount and
# pid namespace (the script starts itself there with unshare(1)), with only the loopback interface,
# multicast on, a private D-Bus system bus and avahi-daemon on it. Nothing reaches the host's network
# or its bus, and the namespace's end takes every process started here with it.
#
#   sh avahi-netns.sh COMMAND [ARGS...]
#
# Exits 77 (skipped) when the namespace or the daemons cannot be had (not root, no avahi-daemon), else
# with the command's status.
set -u
skip() {
    echo "avahi-netns.sh: skipped: $*" >&2
    exit 77
}
command -v avahi-daemon >/dev/null || skip "no avahi-daemon"
if [ -z "${ZAF_AVAHI_NETNS:-}" ]; then
    unshare --net --mount --pid --fork true 2>/dev/null || skip "no namespaces of its own (not root?)"
    ZAF_AVAHI_NETNS=1 exec unshare --net --mount --pid --fork --mount-proc sh "$0" "$@"
fi
command -v dbus-daemon >/dev/null || skip "no dbus-daemon"
ip link set lo up 2>/dev/null || skip "the loopback interface cannot be set up (not root?)"
ip link set lo multicast on || skip "no multicast on loopback"
# Avahi keeps its socket and pid file in /run/avahi-daemon: a /run of this namespace's own.
mount -t tmpfs tmpfs /run || skip "no private /run"
mkdir -p /run/avahi-daemon /run/dbus
dir=$(mktemp -d /tmp/zaf-avahi.XXXXXX) || exit 1
cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
cat >"$dir/avahi-daemon.conf" <<CONF
[server]
host-name=zafstations
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
dbus-daemon --config-file="$dir/bus.conf" --fork --nopidfile </dev/null >"$dir/dbus.log" 2>&1 ||
    skip "dbus-daemon does not start: $(cat "$dir/dbus.log")"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus"
avahi-daemon -f "$dir/avahi-daemon.conf" --no-chroot --no-drop-root --no-rlimits -D </dev/null \
    >"$dir/avahi.log" 2>&1 || skip "avahi-daemon does not start: $(cat "$dir/avahi.log")"
# avahi-daemon -D returns once the daemon runs and holds its name on the bus.
# The test stops and starts the daemon again with the same settings.
export ZAF_TEST_AVAHI=1 ZAF_TEST_AVAHI_CONF="$dir/avahi-daemon.conf"
"$@"
status=$?
rm -rf "$dir"
exit $status
