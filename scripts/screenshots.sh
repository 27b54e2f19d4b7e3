#!/usr/bin/env bash
# Builds, then renders every window with a sample list and journal to PNG files (default: docs/screenshots).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
out=${1:-$KELVARA_ROOT/docs/screenshots}
"$KELVARA_BUILD/bin/kelvara_screenshots" "$out"
