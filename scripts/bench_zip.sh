#!/usr/bin/env bash
# ZIP packing benchmark: AddFileToZip (kelvara_zip_bench) against `zip -9 -j` on the same file; prints time,
# size and peak memory of both and their ratios. No limits are checked: the figures are for reading.
#
# Usage: scripts/bench_zip.sh [--zip64] [--keep] [FILE]
#   FILE     the file to pack. Without it, a Firebird backup (gbak through the local server) of a generated
#            database with varied rows is made, at least KELVARA_BENCH_MB megabytes (default 200).
#   --zip64  also packs a sparse file beyond 4 GiB and checks that unzip accepts the ZIP64 archive.
#   --keep   keeps the work directory.
# Environment: KELVARA_BUILD (build directory, default ./build of the repository), KELVARA_BENCH_DIR (parent
# of the work directory, default /tmp), KELVARA_BENCH_MB.
set -euo pipefail

# shellcheck source=scripts/bench_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/bench_common.sh"
zip64=0
keep=0
file=

for arg in "$@"; do
    case $arg in
    --zip64) zip64=1 ;;
    --keep) keep=1 ;;
    -h | --help)
        sed -n '2,12p' "$0"
        exit 0
        ;;
    -*)
        echo "unknown option: $arg" >&2
        exit 2
        ;;
    *) file=$arg ;;
    esac
done

if [ -n "$file" ] && [ ! -f "$file" ]; then
    echo "no such file: $file" >&2
    exit 2
fi

bench=$build/bin/kelvara_zip_bench
bench_build kelvara_zip_bench
bench_work_dir zip

cleanup() {
    bench_drop_database
    if [ "$keep" = 1 ]; then
        echo "== kept: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

# Runs a command under /usr/bin/time when there is one; sets seconds and peak_kib ("?" when unknown).
measure() {
    local out=$work/time.out
    if [ -x /usr/bin/time ]; then
        /usr/bin/time -f "%e %M" -o "$out" "$@" >"$work/cmd.out"
        read -r seconds peak_kib <"$out"
    else
        local start
        start=$(now)
        "$@" >"$work/cmd.out"
        seconds=$(elapsed "$start" "$(now)")
        # The bench program reports its own peak from getrusage; zip's stays unknown.
        peak_kib=$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' "$work/cmd.out")
        peak_kib=${peak_kib:-?}
    fi
}

make_backup() {
    bench_credentials
    echo "== generating a database with varied rows until its backup reaches $target_mb MB"
    local size=0 target=$((target_mb * 1024 * 1024))
    # The backup is roughly two thirds of the database file; back up only once it may be big enough.
    bench_make_database $((target * 10 / 6))
    file=$work/bench.fbk
    while :; do
        rm -f "$file"
        gbak -b -se localhost:service_mgr "$database" "$file"
        size=$(stat -c %s "$file")
        [ "$size" -lt "$target" ] || break
        bench_add_rows
    done
    echo "== backup made: $file ($size bytes)"
}

[ -n "$file" ] || make_backup
input_bytes=$(stat -c %s "$file")

echo "== packing $file ($input_bytes bytes)"
measure "$bench" "$file" "$work/ours.zip"
ours_s=$seconds ours_kib=$peak_kib ours_bytes=$(stat -c %s "$work/ours.zip")
unzip -tq "$work/ours.zip" >/dev/null || { echo "unzip -t rejects the archive of kelvara_zip_bench" >&2; exit 1; }
cmp <(unzip -p "$work/ours.zip") "$file" || { echo "the unpacked entry differs from the file" >&2; exit 1; }

measure zip -q -9 -j "$work/reference.zip" "$file"
zip_s=$seconds zip_kib=$peak_kib zip_bytes=$(stat -c %s "$work/reference.zip")

printf '\n%-20s %10s %14s %9s %14s\n' "" seconds "zip bytes" "of input" "peak RSS KiB"
printf '%-20s %10s %14s %9s %14s\n' kelvara_zip_bench "$ours_s" "$ours_bytes" "$(ratio "$ours_bytes" "$input_bytes")" "$ours_kib"
printf '%-20s %10s %14s %9s %14s\n' "zip -9 -j" "$zip_s" "$zip_bytes" "$(ratio "$zip_bytes" "$input_bytes")" "$zip_kib"
printf '%-20s %10s %14s %9s %14s\n' "ours / zip" "$(ratio "$ours_s" "$zip_s")" "$(ratio "$ours_bytes" "$zip_bytes")" "" \
    "$(ratio "$ours_kib" "$zip_kib")"

if [ "$zip64" = 1 ]; then
    huge=$work/huge.fbk
    huge_bytes=$(((9 << 29) + 12345)) # 4.5 GiB and a bit
    echo
    echo "== ZIP64: sparse file of $huge_bytes bytes with a few random blocks"
    truncate -s "$huge_bytes" "$huge"
    for gib in 0 1 2 3 4; do
        dd if=/dev/urandom of="$huge" bs=1M count=4 seek=$((gib * 1024 + 7)) conv=notrunc status=none
    done
    measure "$bench" "$huge" "$work/huge.zip"
    echo "packed in $seconds s, peak RSS $peak_kib KiB, zip bytes $(stat -c %s "$work/huge.zip")"
    unzip -tq "$work/huge.zip"
    zipinfo -v "$work/huge.zip" | grep -E "uncompressed size|Zip64|zip64" | sed 's/^ */  /'
    zipinfo -v "$work/huge.zip" | grep -q "uncompressed size: *$huge_bytes bytes" ||
        { echo "the entry does not carry the size beyond 4 GiB" >&2; exit 1; }
    echo "ZIP64 archive accepted by unzip"
fi
