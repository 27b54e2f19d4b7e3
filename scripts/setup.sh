#!/usr/bin/env bash
# Installs what is missing, starts the local Firebird server when it does not answer, and builds.
# Sourced by run.sh and test.sh; safe to run again and quick when everything is in place.
set -euo pipefail

KELVARA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KELVARA_BUILD=${KELVARA_BUILD:-$KELVARA_ROOT/build}

KELVARA_PACKAGES=(
    build-essential cmake pkg-config clang-format googletest libgtest-dev clang-14 libclang-rt-14-dev
    firebird3.0-server firebird3.0-utils firebird-dev libfbclient2
    qt6-base-dev libzip-dev zip unzip fonts-dejavu-core
    init-system-helpers sysvinit-utils procps e2fsprogs util-linux
    dpkg-dev lintian man-db
)

kelvara_as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

kelvara_install_packages() {
    local missing=()
    for p in "${KELVARA_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "== installing: ${missing[*]}"
        kelvara_as_root apt-get update -qq
        kelvara_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
    fi
}

kelvara_server_answers() {
    (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null
}

kelvara_start_firebird() {
    if ! kelvara_server_answers; then
        echo "== starting the Firebird server"
        kelvara_as_root service firebird3.0 start || true
        for _ in $(seq 1 100); do
            kelvara_server_answers && break
            sleep 0.1
        done
    fi
    kelvara_server_answers || { echo "The Firebird server does not answer on 127.0.0.1:3050" >&2; exit 1; }
}

# kelvara_build BUILD_DIR [cmake options...]
kelvara_build() {
    local dir=$1
    shift
    cmake -S "$KELVARA_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)"
}

kelvara_install_packages
kelvara_start_firebird
kelvara_build "$KELVARA_BUILD"
