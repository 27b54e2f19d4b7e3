#!/usr/bin/env bash
# The window during a backup through the backup dialog, on one generated database of at least
# KELVARA_BENCH_MB megabytes (default 200): a timer on the window's thread ticks every 5 ms while the dialog runs
# the backup, and the longest gap between two ticks (the longest stall of the event loop) is printed against the
# backup's own duration. Goal: no stall over 50 ms. Prints the figures; checks no limits.
#
# Usage: scripts/bench_dialog_backup.sh [--keep]
#   --keep  keeps the work directory (and the database in it).
# Environment: KELVARA_BUILD (build directory, default ./build of the repository), KELVARA_BENCH_DIR (parent
# of the work directory, default /tmp), KELVARA_BENCH_MB.
set -euo pipefail

# shellcheck source=scripts/bench_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/bench_common.sh"
keep=0

while [ $# -gt 0 ]; do
    case $1 in
    --keep) keep=1 ;;
    -h | --help)
        sed -n '2,10p' "$0"
        exit 0
        ;;
    *)
        echo "unknown argument: $1" >&2
        exit 2
        ;;
    esac
    shift
done

bench=$build/bin/kelvara_dialog_bench
bench_build kelvara_dialog_bench
bench_credentials
bench_work_dir dialog

trap bench_cleanup EXIT

start=$(now)
echo "== generating a database of at least $target_mb MB with varied rows"
bench_make_database $((target_mb * 1024 * 1024))
database_bytes=$(stat -c %s "$database")
echo "== database ready in $(elapsed "$start" "$(now)") s: $database ($database_bytes bytes)"
cat "$database" >/dev/null

arc=$work/arc
mkdir -p "$arc"
chmod 0777 "$arc"
echo "== backup through the backup dialog (offscreen)"
QT_QPA_PLATFORM=offscreen "$bench" "$database" "$arc" >"$work/figures.txt"
value() { sed -n "s/^$1=//p" "$work/figures.txt"; }

echo
echo "database: $database_bytes bytes; backup: $(value backup_bytes) bytes; result: $(value result)"
printf '\n%-52s %12s\n' "" value
printf '%-52s %12s\n' "backup duration, s" "$(value backup_seconds)"
printf '%-52s %12s\n' "longest stall of the window's event loop, ms" "$(value longest_stall_ms)"
printf '%-52s %12s\n' "99th percentile gap between 5 ms ticks, ms" "$(value p99_gap_ms)"
printf '%-52s %12s\n' "ticks during the backup" "$(value ticks)"
printf '%-52s %12s\n' "wait window shown" "$(value wait_window_shown)"
printf '%-52s %12s\n' "largest size the wait window read, bytes" "$(value largest_bytes_seen_by_wait_window)"
echo "goal: no stall over 50 ms"
