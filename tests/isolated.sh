#!/bin/sh
# Runs a test in its own network and mount namespace: a private loopback (port 9004
# is free) and a private /tmp (the log file is the test's own).
#   isolated.sh root|user|none PROGRAM [ARGS...]
mode=$1
shift
case "$mode" in
root) exec unshare --net --mount --propagation private -- "$0" inside "$@" ;;
user) exec unshare --map-root-user --net --mount --propagation private -- "$0" inside "$@" ;;
inside)
    ip link set lo up || exit 125
    mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 125
    exec "$@"
    ;;
none) exec "$@" ;;
*)
    echo "isolated.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
