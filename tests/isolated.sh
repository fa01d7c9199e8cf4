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
    # A checkout or build under /tmp must stay reachable under the private /tmp:
    # hold its top directory open, then bind it back from the open descriptor.
    keep=""
    for p in "$0" "$@"; do
        case "$p" in
        /tmp/?*)
            rest=${p#/tmp/}
            top=/tmp/${rest%%/*}
            case " $keep " in *" $top "*) ;; *) keep="$keep $top" ;; esac
            ;;
        esac
    done
    fd=3
    for d in $keep; do
        eval "exec $fd<\"\$d\"" || exit 125
        fd=$((fd + 1))
    done
    mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 125
    fd=3
    for d in $keep; do
        mkdir -p "$d" && mount --no-canonicalize --bind "/proc/self/fd/$fd" "$d" || exit 125
        eval "exec $fd<&-"
        fd=$((fd + 1))
    done
    exec "$@"
    ;;
none) exec "$@" ;;
*)
    echo "isolated.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
