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

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELVARA_BUILD:-$root/build}
target_mb=${KELVARA_BENCH_MB:-200}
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
echo "== building kelvara_backup_bench in $build"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kelvara_backup_bench -j "$(nproc)" >/dev/null

# Credentials for isql-fb, gbak and the bench program come through the environment only, never the command line.
set -a
# shellcheck disable=SC1091
. /etc/firebird/3.0/SYSDBA.password
set +a
export ISC_USER=SYSDBA

work=$(mktemp -d "${KELVARA_BENCH_DIR:-/tmp}/kelvara-bench-backup.XXXXXX")
# The Firebird server (user firebird) writes the database and the backups here.
chmod 0777 "$work"
database=$work/bench.fdb

cleanup() {
    if [ "$keep" = 1 ]; then
        echo "== kept: $work"
        return
    fi
    if [ -f "$database" ]; then
        echo "DROP DATABASE;" | isql-fb -q "localhost:$database" >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b ? a : b) }'; }

make_database() {
    echo "== generating a database of at least $target_mb MB with varied rows"
    isql-fb -q -b -ch UTF8 <<SQL
SET SQL DIALECT 3;
CREATE DATABASE 'localhost:$database' PAGE_SIZE 16384 DEFAULT CHARACTER SET UTF8;
CREATE TABLE CLIENTS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(80), CITY VARCHAR(40), PHONE VARCHAR(20),
  CREATED TIMESTAMP, BALANCE NUMERIC(15,2), NOTE VARCHAR(200));
CREATE TABLE ORDERS (ID BIGINT NOT NULL PRIMARY KEY, CLIENT_ID INTEGER NOT NULL, ISSUED DATE,
  AMOUNT NUMERIC(15,2), STATUS CHAR(1), QTY SMALLINT, GUID CHAR(16) CHARACTER SET OCTETS, REMARK VARCHAR(160),
  MEMO BLOB SUB_TYPE TEXT);
CREATE INDEX IX_ORDERS_ISSUED ON ORDERS (ISSUED);
COMMIT;
SQL
    local fill=$work/fill.sql
    # One pass adds 250000 orders (about 80 MB).
    cat >"$fill" <<'SQL'
SET TERM ^;
EXECUTE BLOCK AS
DECLARE I INTEGER = 0;
DECLARE BASE BIGINT;
DECLARE W1 VARCHAR(40);
DECLARE W2 VARCHAR(40);
DECLARE W3 VARCHAR(10);
BEGIN
  SELECT COALESCE(MAX(ID), 0) FROM ORDERS INTO :BASE;
  WHILE (I < 250000) DO BEGIN
    I = I + 1;
    W1 = DECODE(MOD(:BASE + :I, 11), 0, 'склад', 1, 'доставка', 2, 'invoice', 3, 'оплата', 4, 'возврат',
                5, 'Москва', 6, 'Kazan', 7, 'товар', 8, 'услуга', 9, 'скидка', 'заказ');
    W2 = DECODE(CAST(RAND() * 7 AS INTEGER), 0, 'срочно', 1, 'по договору', 2, 'net 30', 3, 'предоплата',
                4, 'самовывоз', 5, 'курьер', 'почта');
    W3 = LPAD(CAST(CAST(RAND() * 99999 AS INTEGER) AS VARCHAR(10)), 5, '0');
    IF (MOD(:BASE + :I, 5) = 0) THEN
      INSERT INTO CLIENTS VALUES ((:BASE + :I) / 5, 'Клиент ' || :W3 || ' ' || :W1, :W1,
        '+7 9' || LPAD(CAST(CAST(RAND() * 999999999 AS BIGINT) AS VARCHAR(12)), 9, '0'),
        DATEADD(CAST(RAND() * 3000 AS INTEGER) DAY TO TIMESTAMP '2015-01-01 08:00:00'), RAND() * 100000,
        'Примечание: ' || :W2 || ', ' || :W1 || ', код ' || :W3);
    INSERT INTO ORDERS VALUES (:BASE + :I, CAST(RAND() * 50000 AS INTEGER) + 1,
      DATEADD(CAST(RAND() * 3650 AS INTEGER) DAY TO DATE '2014-01-01'), RAND() * 250000,
      SUBSTRING('NPCXR' FROM CAST(RAND() * 5 AS INTEGER) + 1 FOR 1), CAST(RAND() * 40 AS INTEGER), GEN_UUID(),
      :W1 || ' ' || :W2 || ' #' || :W3 || ' ' || LPAD('', CAST(RAND() * 60 AS INTEGER), :W2),
      IIF(MOD(:BASE + :I, 8) = 0,
          'Счёт ' || :W3 || ': ' || LPAD('', CAST(RAND() * 400 AS INTEGER), :W1 || ' '), NULL));
  END
END^
SET TERM ;^
COMMIT;
SQL
    local target=$((target_mb * 1024 * 1024))
    while [ "$(stat -c %s "$database")" -lt "$target" ]; do
        isql-fb -q -b -ch UTF8 -i "$fill" "localhost:$database"
        echo "   $(($(stat -c %s "$database") / 1024 / 1024)) MB"
    done
}

start=$(now)
make_database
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
