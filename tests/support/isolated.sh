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
    # What the run reaches under /tmp must stay reachable under the private /tmp: the
    # working directory, this script, and every argument that names something there,
    # absolute or relative (a clone or build under /tmp). Hold each top entry below
    # /tmp open, then bind it back from the open descriptor (3 to 9: sh's limit).
    wd=$(pwd) || exit 125
    kept=0
    for p in "$wd" "$0" "$@"; do
        p=$(realpath -s -m -- "$p" 2>/dev/null) || continue
        case "$p" in /tmp/?*) ;; *) continue ;; esac
        rest=${p#/tmp/}
        top=/tmp/${rest%%/*}
        [ -d "$top" ] || [ -f "$top" ] || continue
        i=0
        while [ $i -lt $kept ]; do
            eval "[ \"\$keep$i\" = \"\$top\" ]" && continue 2
            i=$((i + 1))
        done
        [ $kept -lt 7 ] || { echo "isolated.sh: more than 7 places under /tmp to keep" >&2; exit 125; }
        eval "exec $((kept + 3))<\"\$top\"" || exit 125
        eval "keep$kept=\$top"
        kept=$((kept + 1))
    done
    mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 125
    i=0
    while [ $i -lt $kept ]; do
        eval "top=\$keep$i"
        fd=$((i + 3))
        if [ -d "/proc/self/fd/$fd" ]; then mkdir -p "$top"; else : >"$top"; fi || exit 125
        mount --no-canonicalize --bind "/proc/self/fd/$fd" "$top" || exit 125
        eval "exec $fd<&-"
        i=$((i + 1))
    done
    # The old working directory lies under the new /tmp's mount: enter it again by name.
    cd "$wd" || exit 125
    exec "$@"
    ;;
none) exec "$@" ;;
*)
    echo "isolated.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
