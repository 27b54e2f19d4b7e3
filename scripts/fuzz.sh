#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang++ in build-fuzz and runs each for the given number of seconds
# (default 30), then prints per target the executions and the crashes (crash, leak, timeout, out-of-memory inputs).
# New inputs go to build-fuzz/fuzz-corpus/{target}; the seeds in fuzz/corpus stay as they are. A found input is
# kept in build-fuzz/fuzz-artifacts/{target}. Exits 1 when any target found one.
#   bash scripts/fuzz.sh [seconds]
#   KELVARA_FUZZ_CXX (default clang++-14), KELVARA_FUZZ_BUILD (default ./build-fuzz), KELVARA_FUZZ_JOBS (default 2)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SECONDS_EACH=${1:-30}
BUILD=${KELVARA_FUZZ_BUILD:-$ROOT/build-fuzz}
CXX=${KELVARA_FUZZ_CXX:-clang++-14}
TARGETS=(fuzz_ini_file fuzz_crypt_lib fuzz_script_parser fuzz_journal fuzz_archive_name fuzz_gbak_output)

case "$SECONDS_EACH" in
'' | *[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;;
esac

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_CXX_COMPILER="$CXX" -DKELVARA_FUZZ=ON -DKELVARA_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "${KELVARA_FUZZ_JOBS:-2}" --target "${TARGETS[@]}" >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
found=0
printf '%-20s %12s %8s\n' target executions crashes
for target in "${TARGETS[@]}"; do
    corpus="$BUILD/fuzz-corpus/$target"
    artifacts="$BUILD/fuzz-artifacts/$target"
    log="$BUILD/fuzz-logs/$target.log"
    rm -rf "$artifacts" # only what this run finds is counted
    mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
    rc=0
    "$BUILD/bin/$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$corpus" "$ROOT/fuzz/corpus/$target" >"$log" 2>&1 || rc=$?
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
    if [ -z "$runs" ]; then
        runs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
    fi
    crashes=$(find "$artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) |
        wc -l)
    if [ "$rc" -ne 0 ] && [ "$crashes" -eq 0 ]; then
        crashes=1 # ended badly without leaving an input: see the log
    fi
    printf '%-20s %12s %8s\n' "$target" "${runs:-0}" "$crashes"
    if [ "$crashes" -ne 0 ]; then
        found=1
        echo "  log: $log; inputs: $artifacts" >&2
    fi
done
exit "$found"
