#!/usr/bin/env bash
# Set-up and build, then every test: the normal build first, then the address/undefined sanitizer build.
# KELVARA_SKIP_SANITIZE=1 leaves out the second round, KELVARA_SKIP_FUZZ=1 the short fuzzing run at the end.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

export QT_QPA_PLATFORM=offscreen
echo "== tests"
ctest --test-dir "$KELVARA_BUILD" --output-on-failure -j 2 --timeout 900

if [ "${KELVARA_SKIP_SANITIZE:-0}" != 1 ]; then
    echo "== tests under address and undefined-behaviour sanitizers"
    kelvara_build "$KELVARA_ROOT/build-sanitize" -DKELVARA_SANITIZE=ON
    export UBSAN_OPTIONS=print_stacktrace=1
    ASAN_OPTIONS=detect_leaks=1 \
        ctest --test-dir "$KELVARA_ROOT/build-sanitize" --output-on-failure -j 2 --timeout 900 -L unit -LE gui
    # LeakSanitizer's exit-time tracer now and then crashes (signal 11) while libfbclient's own threads wind
    # down, failing a test that passed; the server tests run with the address and undefined checks only. So do
    # the window's tests: fontconfig and the Qt platform plugin keep caches until the process ends.
    ASAN_OPTIONS=detect_leaks=0 \
        ctest --test-dir "$KELVARA_ROOT/build-sanitize" --output-on-failure -j 2 --timeout 900 -L 'firebird|host|gui'
fi

if [ "${KELVARA_SKIP_FUZZ:-0}" != 1 ]; then
    echo "== fuzz targets, a short bounded run each (scripts/fuzz.sh 3600 for a long one)"
    bash "$(dirname "${BASH_SOURCE[0]}")/fuzz.sh" 15
fi
