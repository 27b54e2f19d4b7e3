#!/usr/bin/env bash
# The main window with 1,000 registered databases: start to a filled, shown window, and one removal.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
for run in 1 2 3; do
    echo "== run $run"
    "$KELVARA_BUILD/bin/kelvara_main_window_bench" "${1:-1000}"
done
