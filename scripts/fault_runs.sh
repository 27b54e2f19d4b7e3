#!/usr/bin/env bash
# Fault runs against the real Firebird server and the running KelvaraSvc: every fault RUNS times (default 20) at a
# random moment of its step. Prints per fault the runs tried, the runs in which the fault took effect, and what was
# lost: archives, settings (Kelvara.srv, Kelvara.bse, the journal), partial files under final archive names,
# leftovers that the next run did not remove. Exit status 1 when anything was lost (the goal is 0 everywhere).
#
#   bash scripts/fault_runs.sh [RUNS]
#
# It stops and starts the local Firebird server (one of the faults): run it when no one else uses the server.
set -euo pipefail

RUNS=${1:-20}
case $RUNS in '' | *[!0-9]*) echo "usage: $0 [runs]" >&2; exit 2 ;; esac

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${KELVARA_BUILD:-$ROOT/build}
server_answers() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }
start_server() {
    server_answers && return 0
    service firebird3.0 start >/dev/null 2>&1 || true
    for _ in $(seq 1 100); do server_answers && return 0; sleep 0.1; done
    return 1
}

# Only what the runs need (scripts/setup.sh installs the packages and builds everything).
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j2 --target test_service_fault_runs test_service_fault_server >/dev/null
start_server || { echo "The Firebird server does not answer on 127.0.0.1:3050" >&2; exit 1; }

OUT=$(mktemp)
trap 'rm -f "$OUT"; start_server' EXIT
status=0
for program in test_service_fault_runs test_service_fault_server; do
    KELVARA_FAULT_RUNS=$RUNS KELVARA_FAULT_RANDOM=1 "$BUILD/bin/$program" >>"$OUT" 2>&1 || status=1
done

grep '^fault runs: random seed' "$OUT" || true
printf '%-40s %6s %6s %10s %10s %8s %10s\n' fault runs hit archives settings partial leftovers
lost=0
while IFS='|' read -r _ name runs hit archives settings partial leftovers; do
    printf '%-40s %6s %6s %10s %10s %8s %10s\n' "$name" "$runs" "$hit" "$archives" "$settings" "$partial" "$leftovers"
    lost=$((lost + archives + settings + partial + leftovers))
done < <(grep '^FAULT|' "$OUT")
if [ "$status" -ne 0 ] || [ "$lost" -ne 0 ]; then
    echo "== failures:"
    grep -B2 -A12 'Failure' "$OUT" | head -200 || true
    exit 1
fi
