#!/usr/bin/env bash
# Backup job benchmark, on one generated database of at least KELVARA_BENCH_MB megabytes (default 200):
#   - the job's backup (BackupBase of the service, through kelvara_backup_bench) against
#     `gbak -b -se localhost:service_mgr`;
#   - the job's ZIP packing of that backup (ZipArchive) against `zip -9 -j` of the same file, time and size.
# Prints the figures and their ratios (ours / reference); checks no limits.
#
# Usage: scripts/bench_backup.sh [--keep] [--rounds N]
#   --keep      keeps the work directory (and the database in it).
#   --rounds N  times each backup N times, alternating, and reports the fastest (default 1).
# Environment: KELVARA_BUILD (build directory, default ./build of the repository), KELVARA_BENCH_DIR (parent
# of the work directory, default /tmp), KELVARA_BENCH_MB.
set -euo pipefail

# shellcheck source=scripts/bench_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/bench_common.sh"
keep=0
rounds=1

while [ $# -gt 0 ]; do
    case $1 in
    --keep) keep=1 ;;
    --rounds)
        rounds=${2:?--rounds needs a number}
        shift
        ;;
    -h | --help)
        sed -n '2,13p' "$0"
        exit 0
        ;;
    *)
        echo "unknown argument: $1" >&2
        exit 2
        ;;
    esac
    shift
done

bench=$build/bin/kelvara_backup_bench
bench_build kelvara_backup_bench
bench_credentials
bench_work_dir backup

trap bench_cleanup EXIT

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b ? a : b) }'; }

start=$(now)
echo "== generating a database of at least $target_mb MB with varied rows"
bench_make_database $((target_mb * 1024 * 1024))
database_bytes=$(stat -c %s "$database")
echo "== database ready in $(elapsed "$start" "$(now)") s: $database ($database_bytes bytes)"
# Both backups start with the database in the page cache.
cat "$database" >/dev/null

ours_s= gbak_s= ours_zip_s= ours_zip_bytes= backup_bytes= kept= zip_file= peak_kib=
for round in $(seq 1 "$rounds"); do
    echo "== round $round: the job's backup"
    run=$work/job-$round
    mkdir -p "$run"
    chmod 0777 "$run"
    "$bench" "$database" "$run" >"$run/figures.txt"
    value() { sed -n "s/^$1=//p" "$run/figures.txt"; }
    ours_s=$(min "$(value backup_seconds)" "$ours_s")
    if [ "$round" = 1 ]; then
        backup_bytes=$(value backup_bytes)
        ours_zip_s=$(value zip_seconds)
        ours_zip_bytes=$(value zip_bytes)
        zip_file=$(value zip_file)
        kept=$(value kept_backup)
        peak_kib=$(value peak_rss_kib)
    fi

    echo "== round $round: gbak -b -se localhost:service_mgr"
    reference=$work/gbak-$round.fbk
    t0=$(now)
    gbak -b -se localhost:service_mgr "$database" "$reference"
    gbak_s=$(min "$(elapsed "$t0" "$(now)")" "$gbak_s")
    gbak_bytes=$(stat -c %s "$reference")
    rm -f "$reference"
done

echo "== checking the job's ZIP file"
unzip -tq "$zip_file" >/dev/null || { echo "unzip -t rejects $zip_file" >&2; exit 1; }
cmp <(unzip -p "$zip_file") "$kept" || { echo "the ZIP entry differs from the backup" >&2; exit 1; }

echo "== zip -9 -j of the same backup"
t0=$(now)
zip -q -9 -j "$work/reference.zip" "$kept"
zip_s=$(elapsed "$t0" "$(now)")
zip_bytes=$(stat -c %s "$work/reference.zip")

echo
echo "database: $database_bytes bytes; backup: $backup_bytes bytes (gbak's: $gbak_bytes)"
printf '\n%-42s %10s %14s\n' "" seconds bytes
printf '%-42s %10s %14s\n' "backup, the job (BackupBase)" "$ours_s" "$backup_bytes"
printf '%-42s %10s %14s\n' "backup, gbak -b -se localhost:service_mgr" "$gbak_s" "$gbak_bytes"
printf '%-42s %10s\n' "  ratio job / gbak" "$(ratio "$ours_s" "$gbak_s")"
printf '%-42s %10s %14s\n' "ZIP, the job (ZipArchive)" "$ours_zip_s" "$ours_zip_bytes"
printf '%-42s %10s %14s\n' "ZIP, zip -9 -j" "$zip_s" "$zip_bytes"
printf '%-42s %10s %14s\n' "  ratio job / zip -9" "$(ratio "$ours_zip_s" "$zip_s")" "$(ratio "$ours_zip_bytes" "$zip_bytes")"
printf '%-42s %10s\n' "ZIP size of the backup, the job" "$(ratio "$ours_zip_bytes" "$backup_bytes")"
echo "peak RSS of the bench program (backup and packing): $peak_kib KiB"
