#!/usr/bin/env bash
# Set-up and build, then start the management program.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

bin=$KELVARA_BUILD/bin
echo "== built:"
ls -1 "$bin"
if [ -x "$bin/Kelvara" ]; then
    exec "$bin/Kelvara" "$@"
fi
