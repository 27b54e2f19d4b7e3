# Shared pieces of the benchmark scripts: the build of a bench program, the server's credentials, the work
# directory, timing helpers and the generated database. Sourced by bench_backup.sh and bench_zip.sh, not run.
# Environment: KELVARA_BUILD (build directory, default ./build of the repository), KELVARA_BENCH_DIR (parent
# of the work directory, default /tmp), KELVARA_BENCH_MB (size of the generated data, default 200).
# shellcheck shell=bash

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELVARA_BUILD:-$root/build}
# shellcheck disable=SC2034 # read by the scripts that source this file
target_mb=${KELVARA_BENCH_MB:-200}

# Builds one bench program (configuring the build directory first when it is new).
bench_build() {
    echo "== building $1 in $build"
    [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target "$1" -j "$(nproc)" >/dev/null
}

# Credentials for isql-fb, gbak and the bench programs come through the environment only, never the command line.
bench_credentials() {
    set -a
    # shellcheck disable=SC1091
    . /etc/firebird/3.0/SYSDBA.password
    set +a
    export ISC_USER=SYSDBA
}

# Makes the work directory below KELVARA_BENCH_DIR; sets work and database (where the generated one goes).
bench_work_dir() {
    work=$(mktemp -d "${KELVARA_BENCH_DIR:-/tmp}/kelvara-bench-$1.XXXXXX")
    # The Firebird server (user firebird) writes the database and the backups here.
    chmod 0777 "$work"
    database=$work/bench.fdb
}

bench_drop_database() {
    if [ -f "$database" ]; then
        echo "DROP DATABASE;" | isql-fb -q "localhost:$database" >/dev/null 2>&1 || true
    fi
}

# At exit: drops the generated database and removes the work directory, unless --keep set keep=1.
bench_cleanup() {
    if [ "${keep:-0}" = 1 ]; then
        echo "== kept: $work"
        return
    fi
    bench_drop_database
    rm -rf "$work"
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# "?" when either figure is unknown.
ratio() {
    if [[ $1 == "?" || $2 == "?" ]]; then echo "?"; else awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; fi
}

# Creates $database with varied rows (Russian and Latin words, numbers, dates, UUIDs, text blobs) and adds rows
# until the file has at least $1 bytes.
bench_make_database() {
    local quoted=${database//\'/\'\'}
    isql-fb -q -b -ch UTF8 <<SQL
SET SQL DIALECT 3;
CREATE DATABASE 'localhost:$quoted' PAGE_SIZE 16384 DEFAULT CHARACTER SET UTF8;
CREATE TABLE CLIENTS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(80), CITY VARCHAR(40), PHONE VARCHAR(20),
  CREATED TIMESTAMP, BALANCE NUMERIC(15,2), NOTE VARCHAR(200));
CREATE TABLE ORDERS (ID BIGINT NOT NULL PRIMARY KEY, CLIENT_ID INTEGER NOT NULL, ISSUED DATE,
  AMOUNT NUMERIC(15,2), STATUS CHAR(1), QTY SMALLINT, GUID CHAR(16) CHARACTER SET OCTETS, REMARK VARCHAR(160),
  MEMO BLOB SUB_TYPE TEXT);
CREATE INDEX IX_ORDERS_ISSUED ON ORDERS (ISSUED);
COMMIT;
SQL
    # One pass adds 250000 orders (about 80 MB).
    cat >"$work/fill.sql" <<'SQL'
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
    while [ "$(stat -c %s "$database")" -lt "$1" ]; do
        bench_add_rows
    done
}

# One more pass of rows into the generated database.
bench_add_rows() {
    isql-fb -q -b -ch UTF8 -i "$work/fill.sql" "localhost:$database"
    echo "   $(($(stat -c %s "$database") / 1024 / 1024)) MB"
}
