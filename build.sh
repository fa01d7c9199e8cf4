#!/usr/bin/env bash
# Builds both libraries and the 32-bit test loader.
#   ./build.sh        install missing build packages, build, run the test loader
#   ./build.sh test   the same set-up, then every test: both targets and a sanitized x86-64 build
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake make g++ g++-multilib qemu-user libgtest-dev googletest libbenchmark-dev libicu-dev
          iproute2 util-linux adb clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

jobs=$(nproc)
configure_and_build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

configure_and_build build/x86_64
configure_and_build build/i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686.cmake

case "${1:-}" in
"")
    if [ -x build/i686/addin_test ]; then
        run32=qemu-i386
        grep -q '^ADDIN_I686_NATIVE:BOOL=ON' build/i686/CMakeCache.txt && run32=""
        (cd build/i686 && $run32 ./addin_test </dev/null)
    fi
    ;;
test)
    configure_and_build build/asan -DADDIN_SANITIZE=ON -DADDIN_BENCH=OFF
    # The reply parser under libFuzzer: clang, only its own target.
    CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DADDIN_FUZZ=ON \
        -DADDIN_TESTS=OFF -DADDIN_BENCH=OFF >/dev/null
    cmake --build build/fuzz -j "$jobs" --target fuzz_reply
    status=0
    for dir in build/x86_64 build/i686 build/asan build/fuzz; do
        echo "=== tests: $dir"
        ctest --test-dir "$dir" -j "$jobs" --output-on-failure || status=1
    done
    exit $status
    ;;
*)
    echo "usage: $0 [test]" >&2
    exit 2
    ;;
esac
