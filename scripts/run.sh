#!/usr/bin/env bash
# Set-up and build, then start the management program; on a machine without a display, show the state through
# kelvaractl instead.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

bin=$KELVARA_BUILD/bin
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    "$bin/kelvaractl" status || true
    echo "Нет графического дисплея: окно открывается командой $bin/Kelvara там, где он есть (DISPLAY или" \
        "WAYLAND_DISPLAY); здесь всё доступно через $bin/kelvaractl --help."
    exit 0
fi
exec "$bin/Kelvara" "$@"
