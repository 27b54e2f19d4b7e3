#!/usr/bin/env bash
# What an idle KelvaraSvc costs, and how promptly it works:
#   - CPU time and wake-ups (context switches of all its threads) over a few minutes with nothing due;
#   - the delay between each minute change and the start of that minute's check (from the trace lines that
#     KELVARA_TRACE=1 writes to standard error; they never reach the journal);
#   - the time from SIGTERM to the end of the process.
# Usage: scripts/bench_service_idle.sh [minutes] [path/to/KelvaraSvc]
set -euo pipefail

minutes=${1:-3}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
binary=${2:-}
if [ -z "$binary" ]; then
    for candidate in "$root"/build*/bin/KelvaraSvc; do
        [ -x "$candidate" ] && binary=$candidate && break
    done
fi
if [ -z "$binary" ] || [ ! -x "$binary" ]; then
    echo "KelvaraSvc not found; build it first or give its path" >&2
    exit 1
fi

work=$(mktemp -d /tmp/kelvara-bench-XXXXXX)
pid=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# A copy of its own, so that its program directory (journal, lock) is the scratch directory.
cp "$binary" "$work/KelvaraSvc"
KELVARA_TRACE=1 "$work/KelvaraSvc" </dev/null >/dev/null 2>"$work/trace.txt" &
pid=$!

for _ in $(seq 100); do
    grep -q "запущена" "$work/Kelvara.log" 2>/dev/null && break
    sleep 0.05
done

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
switches() {
    cat /proc/"$pid"/task/*/status 2>/dev/null |
        awk '/^voluntary_ctxt_switches/ { v += $2 } /^nonvoluntary_ctxt_switches/ { n += $2 } END { print v, n }'
}

cpu0=$(cpu_ticks)
read -r vol0 nonvol0 < <(switches)
threads=$(ls /proc/"$pid"/task | wc -l)
echo "== idle KelvaraSvc (pid $pid, $threads threads) for $minutes min"
sleep $((minutes * 60))
cpu1=$(cpu_ticks)
read -r vol1 nonvol1 < <(switches)

awk -v c=$((cpu1 - cpu0)) -v t="$ticks" -v m="$minutes" \
    'BEGIN { printf "CPU time: %.3f s in %d min (%.2f ms per minute)\n", c / t, m, 1000 * c / t / m }'
awk -v v=$((vol1 - vol0)) -v n=$((nonvol1 - nonvol0)) -v m="$minutes" \
    'BEGIN { printf "wake-ups: %d voluntary + %d involuntary context switches (%.1f per minute)\n", v, n, (v + n) / m }'

# Stop request: SIGTERM to the end of the process.
start_ns=$(date +%s%N)
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
end_ns=$(date +%s%N)
pid=
ended_ms=$(sed -n 's/^KelvaraSvc trace: scheduler ended at \([0-9]*\) ms$/\1/p' "$work/trace.txt")
if [ -n "$ended_ms" ]; then
    awk -v d=$((ended_ms * 1000 - start_ns / 1000)) \
        'BEGIN { printf "stop: SIGTERM to the end of the scheduler loop %.1f ms\n", d / 1000 }'
fi
awk -v d=$(((end_ns - start_ns) / 1000)) -v s="$status" \
    'BEGIN { printf "stop: SIGTERM to process exit %.1f ms (stop line saved with fsync), exit status %d\n", d / 1000, s }'

# Trace lines: "KelvaraSvc trace: check HH:nn at HH:nn:ss.mmm". The first check is the one at start.
echo "checks (minute, delay after the minute change):"
awk '
    /KelvaraSvc trace: check/ {
        split($4, want, ":"); split($6, got, "[:.]")
        late = ((got[1] * 60 + got[2]) - (want[1] * 60 + want[2])) * 60000 + got[3] * 1000 + got[4]
        if (late < -43200000) late += 86400000
        count++
        if (count == 1) { printf "  %s  (start of the service)\n", $4; next }
        printf "  %s  %d ms\n", $4, late
        total += late; if (late > max) max = late; n++
    }
    END { if (n) printf "delay: mean %.1f ms, max %d ms over %d minute changes\n", total / n, max, n }
' "$work/trace.txt"
grep -v "KelvaraSvc trace:" "$work/trace.txt" || true
echo "journal:"
cat "$work/Kelvara.log"
