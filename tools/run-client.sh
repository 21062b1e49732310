#!/usr/bin/env bash
# Sets up (packages, build) and starts the client.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
exec build/src/KTR-810 "$@"
