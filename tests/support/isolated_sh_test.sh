#!/bin/sh
# isolated.sh run as from a clone under /tmp: from its directories, with relative
# paths, the program must find its files, stay in its working directory, and see a
# /tmp and a network of its own.
#   isolated_sh_test.sh MODE   (the build's namespace mode; with none there is nothing to test)
mode=$1
[ "$mode" = none ] && { echo "no namespaces here: skipped"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)

base=$(mktemp -d /tmp/isolated-test.XXXXXX) || exit 1
other=$(mktemp -d /tmp/isolated-other.XXXXXX) || exit 1
trap 'rm -rf "$base" "$other" "$base.txt"' EXIT
name=${base#/tmp/}
oname=${other#/tmp/}
mkdir -p "$base/clone/tests" "$base/clone/sub"
cp "$here/isolated.sh" "$base/clone/tests/" && chmod +x "$base/clone/tests/isolated.sh"
echo clone >"$base/clone/data"
echo other >"$other/data"
echo file >"$base.txt"
# Tells where it runs, what it reads (by the relative path, and by the absolute one
# as a compiled-in path would), which /tmp and which links it sees; then writes a
# file whose place in the real /tmp must stay empty.
cat >"$base/clone/probe.sh" <<'EOF'
echo "pwd=$(pwd)"
echo "read=$(cat "$1") $(cat "$(pwd)/$1")"
echo "tmp=$(ls -A /tmp | tr '\n' ' ')"
echo "links=$(ip -o link show | cut -d: -f2 | tr -d ' \n')/$(ip -o link show up | cut -d: -f2 | tr -d ' \n')"
EOF
echo ": >\"$base-leak\"" >>"$base/clone/probe.sh"

failed=0
# working directory | command | working directory inside | what it reads | /tmp inside
while IFS='|' read -r dir command pwd read tmp; do
    [ -n "$dir" ] || continue
    eval "dir=$dir pwd=$pwd tmp=\"$tmp\""
    want="pwd=$pwd
read=$read $read
tmp=$tmp
links=lo/lo"
    got=$(cd "$dir" && eval "$command" 2>&1)
    status=$?
    if [ $status -ne 0 ] || [ "$got" != "$want" ]; then
        echo "FAILED in $dir: $command (exit $status)"
        echo "--- wanted"
        echo "$want"
        echo "--- got"
        echo "$got"
        failed=1
    fi
    if [ -e "$base-leak" ]; then
        echo "FAILED in $dir: $command wrote to the real /tmp"
        rm -f "$base-leak"
        failed=1
    fi
done <<EOF
\$base/clone|tests/isolated.sh $mode sh probe.sh data|\$base/clone|clone|\$name 
\$base/clone/sub|../tests/isolated.sh $mode sh ../probe.sh ../data|\$base/clone/sub|clone|\$name 
/tmp|\$name/clone/tests/isolated.sh $mode sh \$name/clone/probe.sh \$name/clone/data|/tmp|clone|\$name 
/tmp|\$name/clone/tests/isolated.sh $mode sh \$name/clone/probe.sh \$name.txt|/tmp|file|\$name \$name.txt 
\$base/clone|tests/isolated.sh $mode sh probe.sh ../../\$oname/data|\$base/clone|other|\$oname \$name 
/|\$base/clone/tests/isolated.sh $mode sh \$base/clone/probe.sh \$base/clone/data|/|clone|\$name 
EOF
[ $failed -eq 0 ] && echo "isolated.sh: all cases passed"
exit $failed
