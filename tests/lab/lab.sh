#!/usr/bin/env bash
# The test lab: a private network world for everything that sends or receives packets.
#
#   lab.sh run [--avahi] [--devices N] [--xvfb] -- COMMAND...
#
# COMMAND runs in fresh network, mount, UTS and PID namespaces with /run on a tmpfs, a private
# system bus, and a veth link to the device namespace "dev". Nothing in here can reach the
# machine's own networks: the only interfaces are lo and the veth pair. When COMMAND ends, the
# PID namespace ends and takes every daemon and device program with it.
#
# Inside, these variables describe the lab:
#   LAB_HOST_ADDR    the program's address (10.77.0.1/16 on veth0)
#   LAB_BROADCAST    10.77.255.255
#   LAB_DEV_NS       the device namespace; run device programs with lab.sh dev COMMAND...
#   LAB_DEV_ADDRS    space-separated device addresses (10.77.1.1, 10.77.1.2, ...)
#   LAB_SH           this script
# Other verbs, for use inside the lab:
#   lab.sh dev COMMAND...     run COMMAND in the device namespace
#   lab.sh avahi-start        start avahi-daemon (waits until it answers on the bus)
#   lab.sh avahi-stop         stop it
# Without root the lab cannot be built; run exits 77 so that ctest reports the test as skipped.
set -euo pipefail

SKIP=77
self=$(readlink -f "$0")

need_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIP: the test lab needs root (network namespaces, avahi-daemon)" >&2
        exit $SKIP
    fi
    for t in unshare ip dbus-daemon; do
        command -v "$t" >/dev/null || { echo "SKIP: $t is not installed" >&2; exit $SKIP; }
    done
}

avahi_conf() {
    mkdir -p /run/lab
    cat > /run/lab/avahi-daemon.conf <<CONF
[server]
host-name=vantrel-lab
domain-name=local
use-ipv4=yes
use-ipv6=yes
allow-interfaces=veth0
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=10000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-addresses=yes
[reflector]
[rlimits]
CONF
}

avahi_start() {
    command -v avahi-daemon >/dev/null || { echo "avahi-daemon is not installed" >&2; exit 1; }
    avahi_conf
    avahi-daemon --no-drop-root --no-chroot --no-rlimits -f /run/lab/avahi-daemon.conf \
        >/run/lab/avahi.log 2>&1 &
    for _ in $(seq 1 100); do
        if avahi-daemon -c 2>/dev/null; then
            # The daemon answers the bus before its host name is established; browsing works
            # from then on, publishing needs the running state.
            for _ in $(seq 1 100); do
                grep -q 'Server startup complete' /run/lab/avahi.log && return 0
                sleep 0.05
            done
            return 0
        fi
        sleep 0.05
    done
    echo "avahi-daemon did not start:" >&2
    cat /run/lab/avahi.log >&2
    exit 1
}

avahi_stop() {
    pkill -x avahi-daemon 2>/dev/null || true
    for _ in $(seq 1 100); do
        pgrep -x avahi-daemon >/dev/null || return 0
        sleep 0.05
    done
    pkill -9 -x avahi-daemon 2>/dev/null || true
}

inside() {
    local avahi=$1 devices=$2 xvfb=$3
    shift 3
    mount -t tmpfs -o mode=755 lab-run /run
    mkdir -p /run/lab /run/dbus /run/netns /run/user/0
    chmod 700 /run/user/0
    export XDG_RUNTIME_DIR=/run/user/0
    hostname vantrel-lab
    # The lab's daemon publishes only what a test publishes, whatever this machine has set up.
    if [ -d /etc/avahi/services ]; then mount -t tmpfs -o mode=755 lab-services /etc/avahi/services; fi

    ip link set lo up
    ip netns add dev
    ip link add veth0 type veth peer name veth1 netns dev
    ip addr add 10.77.0.1/16 dev veth0
    ip link set veth0 up
    ip -n dev link set lo up
    ip -n dev link set veth1 up
    local addrs="" i
    {
        for ((i = 0; i < devices; i++)); do
            printf 'addr add 10.77.%d.%d/16 dev veth1\n' $((1 + i / 250)) $((1 + i % 250))
        done
    } > /run/lab/devaddrs
    [ "$devices" -gt 0 ] && ip -n dev -batch /run/lab/devaddrs
    for ((i = 0; i < devices; i++)); do
        addrs+="10.77.$((1 + i / 250)).$((1 + i % 250)) "
    done
    # Thousands of devices on one link would overflow the neighbour table (its limit is the
    # machine's, not the namespace's); permanent entries do not count against it.
    local mac
    mac=$(ip -n dev -br link show veth1 | awk '{print $3}')
    for ((i = 0; i < devices; i++)); do
        printf 'neigh replace 10.77.%d.%d lladdr %s dev veth0 nud permanent\n' $((1 + i / 250)) $((1 + i % 250)) "$mac"
    done > /run/lab/neigh
    [ "$devices" -gt 0 ] && ip -batch /run/lab/neigh

    dbus-daemon --system --fork --nopidfile >/dev/null
    for _ in $(seq 1 100); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.02; done

    if [ "$avahi" = 1 ]; then avahi_start; fi

    if [ "$xvfb" = 1 ]; then
        # A display of the lab's own: its socket folder is private, and Xvfb picks a display
        # number whose lock is free, so labs never meet on one display.
        mkdir -p /tmp/.X11-unix
        mount -t tmpfs -o mode=1777 lab-x11 /tmp/.X11-unix
        Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>/run/lab/display >/run/lab/xvfb.log 2>&1 &
        for _ in $(seq 1 200); do [ -s /run/lab/display ] && break; sleep 0.05; done
        [ -s /run/lab/display ] || { echo "Xvfb did not start:" >&2; cat /run/lab/xvfb.log >&2; exit 1; }
        export DISPLAY=":$(tr -d '[:space:]' < /run/lab/display)"
        # The number can be out before the server takes connections.
        for _ in $(seq 1 200); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.02; done
    fi

    export LAB_HOST_ADDR=10.77.0.1 LAB_BROADCAST=10.77.255.255 LAB_DEV_NS=dev
    export LAB_DEV_ADDRS="${addrs% }" LAB_SH="$self" LAB_INSIDE=1
    "$@"
}

case "${1:-}" in
run)
    shift
    avahi=0 devices=8 xvfb=0
    while [ $# -gt 0 ]; do
        case "$1" in
        --avahi) avahi=1 ;;
        --devices) devices=$2; shift ;;
        --xvfb) xvfb=1 ;;
        --) shift; break ;;
        *) echo "lab.sh: unknown option $1" >&2; exit 2 ;;
        esac
        shift
    done
    [ $# -gt 0 ] || { echo "lab.sh run: no command" >&2; exit 2; }
    need_root
    exec unshare --net --mount --uts --pid --fork --mount-proc --propagation private \
        "$self" __inside "$avahi" "$devices" "$xvfb" "$@"
    ;;
__inside)
    shift
    inside "$@"
    ;;
dev)
    shift
    exec ip netns exec "${LAB_DEV_NS:-dev}" "$@"
    ;;
avahi-start) avahi_start ;;
avahi-stop) avahi_stop ;;
*)
    sed -n '2,22p' "$self" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
