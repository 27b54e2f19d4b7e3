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

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELVARA_BUILD:-$root/build}
target_mb=${KELVARA_BENCH_MB:-200}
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
echo "== building kelvara_zip_bench in $build"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kelvara_zip_bench -j "$(nproc)" >/dev/null

work=$(mktemp -d "${KELVARA_BENCH_DIR:-/tmp}/kelvara-bench-zip.XXXXXX")
# The Firebird server (user firebird) writes the database and the backup here.
chmod 0777 "$work"
database=$work/bench.fdb

cleanup() {
    if [ -f "$database" ]; then
        echo "DROP DATABASE;" | isql-fb -q "localhost:$database" >/dev/null 2>&1 || true
    fi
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
        local start end
        start=$(date +%s.%N)
        "$@" >"$work/cmd.out"
        end=$(date +%s.%N)
        seconds=$(echo "$end - $start" | bc)
        # The bench program reports its own peak from getrusage; zip's stays unknown.
        peak_kib=$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' "$work/cmd.out")
        peak_kib=${peak_kib:-?}
    fi
}

ratio() {
    if [[ $1 == "?" || $2 == "?" ]]; then echo "?"; else awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; fi
}

make_backup() {
    # Credentials for isql-fb and gbak come through the environment only, never the command line.
    set -a
    # shellcheck disable=SC1091
    . /etc/firebird/3.0/SYSDBA.password
    set +a
    local quoted=${database//\'/\'\'}
    echo "== generating a database with varied rows until its backup reaches $target_mb MB"
    isql-fb -q -b -ch UTF8 <<SQL
SET SQL DIALECT 3;
CREATE DATABASE 'localhost:$quoted' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;
CREATE TABLE CUSTOMERS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60), CITY VARCHAR(40), PHONE VARCHAR(20),
  CREATED TIMESTAMP, BALANCE NUMERIC(15,2), NOTE VARCHAR(200));
CREATE TABLE INVOICES (ID BIGINT NOT NULL PRIMARY KEY, CUSTOMER_ID INTEGER NOT NULL, ISSUED DATE,
  AMOUNT NUMERIC(15,2), STATUS CHAR(1), ITEMS SMALLINT, GUID CHAR(16) CHARACTER SET OCTETS, REMARK VARCHAR(120),
  MEMO BLOB SUB_TYPE TEXT);
CREATE INDEX IX_INVOICES_ISSUED ON INVOICES (ISSUED);
COMMIT;
SQL
    local fill=$work/fill.sql
    cat >"$fill" <<'SQL'
SET TERM ^;
EXECUTE BLOCK AS
DECLARE I INTEGER = 0;
DECLARE BASE BIGINT;
DECLARE W1 VARCHAR(40);
DECLARE W2 VARCHAR(40);
DECLARE W3 VARCHAR(10);
BEGIN
  SELECT COALESCE(MAX(ID), 0) FROM INVOICES INTO :BASE;
  WHILE (I < 200000) DO BEGIN
    I = I + 1;
    W1 = DECODE(MOD(:BASE + :I, 11), 0, 'склад', 1, 'доставка', 2, 'invoice', 3, 'оплата', 4, 'возврат',
                5, 'Москва', 6, 'Kazan', 7, 'товар', 8, 'услуга', 9, 'скидка', 'заказ');
    W2 = DECODE(CAST(RAND() * 7 AS INTEGER), 0, 'срочно', 1, 'по договору', 2, 'net 30', 3, 'предоплата',
                4, 'самовывоз', 5, 'курьер', 'почта');
    W3 = LPAD(CAST(CAST(RAND() * 99999 AS INTEGER) AS VARCHAR(10)), 5, '0');
    IF (MOD(:BASE + :I, 4) = 0) THEN
      INSERT INTO CUSTOMERS VALUES ((:BASE + :I) / 4, 'Клиент ' || :W3 || ' ' || :W1, :W1,
        '+7 9' || LPAD(CAST(CAST(RAND() * 999999999 AS BIGINT) AS VARCHAR(12)), 9, '0'),
        DATEADD(CAST(RAND() * 3000 AS INTEGER) DAY TO TIMESTAMP '2015-01-01 08:00:00'), RAND() * 100000,
        IIF(RAND() < 0.5, NULL, 'Примечание: ' || :W2 || ', ' || :W1 || ', код ' || :W3));
    INSERT INTO INVOICES VALUES (:BASE + :I, CAST(RAND() * 50000 AS INTEGER) + 1,
      DATEADD(CAST(RAND() * 3650 AS INTEGER) DAY TO DATE '2014-01-01'), RAND() * 250000,
      SUBSTRING('NPCXR' FROM CAST(RAND() * 5 AS INTEGER) + 1 FOR 1), CAST(RAND() * 40 AS INTEGER), GEN_UUID(),
      :W1 || ' ' || :W2 || ' #' || :W3,
      IIF(MOD(:BASE + :I, 10) = 0,
          'Счёт ' || :W3 || ': ' || :W1 || ', ' || :W2 || '. ' || LPAD('', CAST(RAND() * 300 AS INTEGER), 'строка '),
          NULL));
  END
END^
SET TERM ;^
COMMIT;
SQL
    file=$work/bench.fbk
    local size=0 target=$((target_mb * 1024 * 1024))
    while [ "$size" -lt "$target" ]; do
        isql-fb -q -b -ch UTF8 -i "$fill" "localhost:$database"
        # The backup is roughly two thirds of the database file; back up only once it may be big enough.
        if [ $(($(stat -c %s "$database") * 6 / 10)) -ge "$target" ]; then
            rm -f "$file"
            gbak -b -se localhost:service_mgr "$database" "$file"
            size=$(stat -c %s "$file")
        fi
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
